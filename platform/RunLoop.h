// The main thread's run loop: a queue of posted jobs and a set of timers,
// read against a Clock. Any thread may post; only the loop's own thread runs
// jobs and timers. The thread that first runs a loop becomes its thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace platform {

class RunLoop;

// Cancels a delayed job. Copies share the same job; cancelling from any thread
// guarantees the job does not start afterwards (a job already running
// finishes: cancel never waits for it).
class DelayedHandle {
 public:
  DelayedHandle() = default;
  // True when this call stopped the job; false when it had already started
  // (or been cancelled).
  bool cancel();
  bool isPending() const;  // scheduled, not yet run or cancelled

 private:
  friend class RunLoop;
  struct State;
  explicit DelayedHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

class RunLoop {
 public:
  using Job = std::function<void()>;

  explicit RunLoop(Clock& clock = RealClock::instance());
  // A loop that owns its clock (tests: the clock lives as long as the loop).
  explicit RunLoop(std::shared_ptr<Clock> clock);
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The process's main loop. Tests replace it (e.g. with one on a virtual
  // clock) with setMain and restore the default with resetMain.
  static RunLoop& main();
  static void setMain(std::shared_ptr<RunLoop> loop);
  static void resetMain();

  Clock& clock() const { return clock_; }

  // Any thread. Jobs run in posting order (per posting thread, and globally
  // in the order the posts took the queue lock).
  void post(Job job);
  // Any thread. Runs the job once `delay` has passed on the loop's clock.
  DelayedHandle postAfter(Duration delay, Job job);
  // Any thread. Runs the job once the loop's clock reaches `when`.
  DelayedHandle postAt(TimePoint when, Job job);

  // True on the loop's own thread (or before any thread has run it).
  bool isCurrent() const;
  // Binds the loop to the calling thread without running it.
  void bindToCurrentThread();

  // Runs jobs and timers until stop() (any thread).
  void run();
  void stop();

  // Runs everything that is ready now (posted jobs, due timers, and jobs those
  // post) and returns how many ran. Does not wait.
  size_t runUntilIdle();
  // Runs the loop until the predicate holds (checked after each job, and
  // every few milliseconds while waiting) or the timeout passes, waiting for
  // posts from other threads in between. On a virtual clock the timeout is
  // virtual time: the clock is advanced to each next timer when nothing else
  // is ready; once no timer is left before the deadline the loop waits in
  // real time (up to the timeout, at most 10 s) for other threads' posts,
  // then moves the clock to the deadline. Returns the predicate's last value.
  bool runUntil(const std::function<bool()>& predicate, Duration timeout);
  // Virtual clock only: moves time forward by `d`, firing every timer that
  // falls due in virtual-time order (the clock stands at each timer's time
  // while it runs), then runs what is ready.
  void advance(Duration d);

  // Number of pending delayed jobs (not cancelled). For tests.
  size_t pendingTimers() const;
  // Number of posted jobs not yet run. For tests.
  size_t pendingJobs() const;

 private:
  struct Impl;
  Clock& clock_;
  std::unique_ptr<Impl> impl_;
};

// A timer on a run loop, fired on the loop's thread. A repeating timer
// reschedules itself after each fire until invalidated. Create with
// `scheduled`; the loop keeps the timer alive while it is valid.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Callback = std::function<void(Timer&)>;

  static std::shared_ptr<Timer> scheduled(Duration interval, bool repeats, Callback callback,
                                          RunLoop& loop = RunLoop::main());
  ~Timer();

  // Stops the timer; it never fires afterwards. Any thread.
  void invalidate();
  bool isValid() const { return valid_.load(); }
  // Fires now (on the calling thread, which should be the loop's); a
  // non-repeating timer is then invalidated.
  void fire();
  Duration interval() const { return interval_; }
  bool repeats() const { return repeats_; }

 private:
  Timer(Duration interval, bool repeats, Callback callback, RunLoop& loop);
  void schedule();
  void arm();  // mutex_ held
  void onDue();

  Duration interval_;
  bool repeats_;
  Callback callback_;
  RunLoop& loop_;
  std::atomic<bool> valid_{true};
  std::mutex mutex_;
  DelayedHandle pending_;
  TimePoint nextFire_{};
};

}  // namespace platform
