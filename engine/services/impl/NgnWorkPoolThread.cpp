#include "engine/services/impl/NgnWorkPoolThread.h"

NgnWorkPoolThread::NgnWorkPoolThread() : state_(std::make_shared<State>()) {}

NgnWorkPoolThread::~NgnWorkPoolThread() {
  stop();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // a job dropped its own work thread: the thread ends after it on its own
  } else {
    thread_.join();
  }
}

void NgnWorkPoolThread::start() {
  std::lock_guard lock(state_->mutex);
  if (state_->started || state_->cancelled) return;
  state_->started = true;
  if (!state_->buffer.empty()) spawnLocked();
}

void NgnWorkPoolThread::spawnLocked() {
  // The thread takes the lock before its first job, so it sees its id set.
  thread_ = std::thread(&NgnWorkPoolThread::main, state_);
  state_->threadId = thread_.get_id();
}

void NgnWorkPoolThread::addWork(NgnWorkPool job) {
  // Notified under the lock: once it is released the job may run and drop
  // this object, so nothing here may touch it afterwards.
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) return;
  state_->buffer.push_back(std::move(job));
  if (state_->started && !thread_.joinable()) spawnLocked();
  state_->wake.notify_one();
}

void NgnWorkPoolThread::stop() {
  std::deque<NgnWorkPool> dropped;
  std::shared_ptr<State> state = state_;  // a discarded job may hold the last reference to this object
  {
    std::lock_guard lock(state->mutex);
    state->cancelled = true;
    dropped.swap(state->buffer);
    state->wake.notify_all();
    state->idle.notify_all();
  }
  // `dropped` releases what the discarded jobs held, outside the lock.
}

bool NgnWorkPoolThread::isExecuting() const {
  std::lock_guard lock(state_->mutex);
  return state_->started && !state_->cancelled;
}

bool NgnWorkPoolThread::isCancelled() const { return state_->cancelled.load(); }

bool NgnWorkPoolThread::isCurrent() const {
  std::lock_guard lock(state_->mutex);
  return state_->started && state_->threadId == std::this_thread::get_id();
}

bool NgnWorkPoolThread::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, timeout,
                               [this] { return (state_->buffer.empty() && !state_->runningJob) || state_->cancelled; });
}

void NgnWorkPoolThread::main(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->cancelled) {
    state->wake.wait(lock, [&] { return state->cancelled || !state->buffer.empty(); });
    if (state->cancelled) break;
    {
      NgnWorkPool job = std::move(state->buffer.front());
      state->buffer.pop_front();
      state->runningJob = true;
      lock.unlock();
      // A job taken just before a stop does not run either.
      if (!state->cancelled) job.run();
    }  // the job's captures are released before the lock is taken again
    lock.lock();
    state->runningJob = false;
    if (state->buffer.empty()) state->idle.notify_all();
  }
}
