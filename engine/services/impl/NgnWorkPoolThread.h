// The engine's one background work thread: a first-in-first-out queue of
// jobs run one at a time on a thread of its own.
//
// Threads: addWork and stop may be called from any thread (also from a job).
// Jobs never overlap and run in the order they were added. A work thread runs
// from start (its thread from the first job on: an engine start that queues
// nothing makes no thread) until stop and is not restarted; the engine makes
// a new one at each of its starts.
// Ownership: owned by NgnEngine (unique_ptr), made at each engine start and
// dropped at its stop; jobs are values that keep their target alive until they
// have run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One queued job. Whatever the job captures (its target, its argument) lives
// as long as the job.
class NgnWorkPool {
 public:
  explicit NgnWorkPool(std::function<void()> job) : job_(std::move(job)) {}
  // Builds the job "call `selector` on `target`", keeping the target alive.
  template <class T>
  static NgnWorkPool initWithSelector(void (T::*selector)(), std::shared_ptr<T> target) {
    return NgnWorkPool([selector, target = std::move(target)] { ((*target).*selector)(); });
  }
  // The same with an argument.
  template <class T, class A>
  static NgnWorkPool initWithSelector(void (T::*selector)(A), std::shared_ptr<T> target, std::decay_t<A> argument) {
    return NgnWorkPool(
        [selector, target = std::move(target), argument = std::move(argument)] { ((*target).*selector)(argument); });
  }
  void run() const {
    if (job_) job_();
  }

 private:
  std::function<void()> job_;
};

class NgnWorkPoolThread {
 public:
  NgnWorkPoolThread();
  // Stops the thread and waits for a running job to finish (unless called
  // from the work thread itself).
  ~NgnWorkPoolThread();
  NgnWorkPoolThread(const NgnWorkPoolThread&) = delete;
  NgnWorkPoolThread& operator=(const NgnWorkPoolThread&) = delete;

  // Starts the thread unless it already runs or was stopped.
  void start();
  // Queues a job. Jobs added after stop are dropped.
  void addWork(NgnWorkPool job);
  void addWork(std::function<void()> job) { addWork(NgnWorkPool(std::move(job))); }
  // Cancels the thread and discards every waiting job; a job already running
  // finishes, none starts afterwards. Returns without waiting for the thread.
  void stop();

  bool isExecuting() const;
  bool isCancelled() const;
  // True on the work thread.
  bool isCurrent() const;
  // Waits (at most `timeout`) until no job is waiting or running. For tests.
  bool waitIdle(std::chrono::milliseconds timeout);

 private:
  // Shared with the thread, so that a job may drop the object that runs it.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<NgnWorkPool> buffer;
    bool runningJob = false;
    bool started = false;
    std::atomic<bool> cancelled{false};
    std::thread::id threadId;
  };
  static void main(const std::shared_ptr<State>& state);
  void spawnLocked();  // state_->mutex held

  std::shared_ptr<State> state_;
  std::thread thread_;
};
