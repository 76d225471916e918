#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace platform::dispatch {

namespace {

// One-shot completion signal for the synchronous forms.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;
  std::exception_ptr error;

  void finish(bool hasRun, std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (done) return;
      ran = hasRun;
      error = std::move(e);
      done = true;
    }
    cv.notify_all();
  }
  // False when the job was dropped without running.
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return done; });
    if (error) std::rethrow_exception(error);
    return ran;
  }
};

// Signals the waiter when the last copy of the queued job goes away without
// having run (its queue was dropped), so the waiter does not hang.
struct AbandonGuard {
  std::shared_ptr<Completion> c;
  ~AbandonGuard() { c->finish(false, nullptr); }
};

// Wraps `job` so that it signals `c` when it has run (or thrown).
Job signalling(const Job& job, std::shared_ptr<Completion> c) {
  std::shared_ptr<AbandonGuard> guard(new AbandonGuard{c});
  return [&job, c, guard] {
    try {
      job();
      c->finish(true, nullptr);
    } catch (...) {
      c->finish(true, std::current_exception());
    }
  };
}

}  // namespace

void mainAsync(Job job) { RunLoop::main().post(std::move(job)); }

void mainSync(const Job& job) {
  if (!job) return;
  RunLoop& loop = RunLoop::main();
  if (loop.isCurrent()) {
    job();
    return;
  }
  auto c = std::make_shared<Completion>();
  loop.post(signalling(job, c));
  if (!c->wait()) log::line("dispatch::mainSync: the main loop dropped the job before running it");
}

void mainAfter(Duration delay, Job job) { RunLoop::main().postAfter(delay, std::move(job)); }

bool isMainThread() { return RunLoop::main().isCurrent(); }

// ---- SerialQueue

struct SerialQueue::Impl {
  std::string label;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool stopping = false;
  // Started by the first job: a queue made at start-up costs no thread until
  // it has work.
  std::thread thread;
  std::atomic<std::thread::id> threadId{};

  void main() {
    while (true) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;  // stopping, and everything queued has run
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

SerialQueue::SerialQueue(std::string label) : impl_(std::make_unique<Impl>()) { impl_->label = std::move(label); }

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  if (!impl_->thread.joinable()) return;  // never given a job
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // destroyed by its own job: cannot join itself
  } else {
    impl_->thread.join();
  }
}

const std::string& SerialQueue::label() const { return impl_->label; }

void SerialQueue::async(Job job) {
  if (!job) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->jobs.push_back(std::move(job));
    if (!impl_->thread.joinable()) {
      // It takes the lock before its first job, so it sees its id set.
      impl_->thread = std::thread([impl = impl_.get()] { impl->main(); });
      impl_->threadId = impl_->thread.get_id();
    }
  }
  impl_->cv.notify_all();
}

void SerialQueue::sync(const Job& job) {
  if (!job) return;
  if (isCurrent()) {
    job();
    return;
  }
  auto c = std::make_shared<Completion>();
  async(signalling(job, c));
  (void)c->wait();
}

void SerialQueue::drain() {
  if (isCurrent()) return;  // the queue cannot wait for itself
  sync([] {});
}

bool SerialQueue::isCurrent() const { return impl_->threadId.load() == std::this_thread::get_id(); }

// ---- Global pool

namespace {

class GlobalPool {
 public:
  GlobalPool() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { main(); });
  }
  ~GlobalPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void add(Job job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
      ++outstanding_;
    }
    cv_.notify_one();
  }

  void drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return outstanding_ == 0; });
  }

 private:
  void main() {
    while (true) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      job = nullptr;  // captured state goes before the job counts as done
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--outstanding_ == 0) idle_.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_, idle_;
  std::deque<Job> jobs_;
  size_t outstanding_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

GlobalPool& pool() {
  static GlobalPool p;
  return p;
}

}  // namespace

void globalAsync(Job job) {
  if (!job) return;
  pool().add(std::move(job));
}

// Must not be called from a pool job (it would wait for itself).
void drainGlobal() { pool().drain(); }

}  // namespace platform::dispatch
