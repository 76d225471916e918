// Dispatch queues: the main queue (the main run loop), serial queues with a
// thread of their own, and a global concurrent pool.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"

namespace platform::dispatch {

using Job = std::function<void()>;

// Posts to the main run loop. Any thread.
void mainAsync(Job job);
// Runs the job on the main thread and waits for it. On the main thread the
// job runs inline (so it never deadlocks there). From other threads it waits
// until the main loop runs it (or, should the main loop be replaced first,
// until that loop drops the job unrun; logged).
void mainSync(const Job& job);
// Posts after a delay on the main loop's clock.
void mainAfter(Duration delay, Job job);
bool isMainThread();

// A FIFO queue served by one thread of its own. Jobs never overlap and run
// in order; the thread starts with the first job. Destruction runs what is
// queued, then joins the thread.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const;
  void async(Job job);
  // Waits for the job; inline when called from the queue's own thread.
  void sync(const Job& job);
  // Blocks until every job queued so far has run. For tests.
  void drain();
  bool isCurrent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The global pool: jobs may run concurrently on a few threads.
void globalAsync(Job job);
// Blocks until every job given to the pool so far has run. For tests.
void drainGlobal();

}  // namespace platform::dispatch
