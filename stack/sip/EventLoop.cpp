/*
 * Runs one thread that waits in epoll and, on each pass, runs posted tasks, then ready
 * descriptors, then due timers. The timer and handler tables have no lock and belong to that
 * thread; other threads reach it through the mutex-guarded task list, writing to an eventfd so
 * that a sleeping epoll_wait returns. A timer lives in two places: the map owns its task, the heap
 * its due time, and a heap entry without a map entry is a cancelled timer.
 */
#include "stack/sip/EventLoop.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "stack/sip/StackLog.h"

namespace stack {

EventLoop::EventLoop() = default;

EventLoop::~EventLoop() { stop(); }

bool EventLoop::start() {
  if (running_.load()) return true;
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epollFd_ < 0 || wakeFd_ < 0) {
    STACK_ERROR("Failed to create the event loop: %s", std::strerror(errno));
    if (epollFd_ >= 0) close(epollFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
    epollFd_ = wakeFd_ = -1;
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wakeFd_;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  // Flags are reset before the thread exists; a stopping_ left from an earlier stop() would end
  // the new loop on its first pass.
  stopping_.store(false);
  exited_.store(false);
  running_.store(true);
  thread_ = std::thread([this] { run(); });
  return true;
}

void EventLoop::stop() {
  if (!running_.load()) return;
  stopping_.store(true);
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  // The join comes first: the tables below are unlocked and the loop uses the descriptors until it
  // ends.
  if (thread_.joinable()) thread_.join();
  running_.store(false);
  handlers_.clear();
  timers_.clear();
  timerHeap_ = {};
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.clear();
  }
  close(epollFd_);
  close(wakeFd_);
  epollFd_ = wakeFd_ = -1;
}

void EventLoop::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(std::move(task));
  }
  // Before start() there is no descriptor to wake; the task stays queued and runs on the loop's
  // first pass.
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
}

bool EventLoop::runSync(const Task& task) {
  if (inLoopThread()) {
    task();
    return true;
  }
  if (!running_.load() || stopping_.load()) return false;
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto state = std::make_shared<State>();
  post([state, &task] {
    task();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
    state->done.notify_one();
  });
  std::unique_lock<std::mutex> lock(state->mutex);
  // A loop that exits before running the task drops it; do not wait forever.
  while (!state->finished) {
    state->done.wait_for(lock, std::chrono::milliseconds(20));
    if (!state->finished && exited_.load()) return false;
  }
  return true;
}

EventLoop::TimerId EventLoop::addTimer(std::chrono::milliseconds delay, Task task) {
  TimerId id = nextTimerId_++;
  timers_[id] = std::move(task);
  timerHeap_.push({Clock::now() + delay, id});
  return id;
}

// The heap entry stays behind until it reaches the top and is discarded there.
void EventLoop::cancelTimer(TimerId id) { timers_.erase(id); }

bool EventLoop::addFd(int fd, uint32_t events, IoHandler handler) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    STACK_ERROR("epoll_ctl(ADD) failed: %s", std::strerror(errno));
    return false;
  }
  handlers_[fd] = std::make_shared<IoHandler>(std::move(handler));
  return true;
}

bool EventLoop::modifyFd(int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  return epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::removeFd(int fd) {
  if (handlers_.erase(fd)) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

int EventLoop::waitTimeoutMs() {
  // Nothing due: sleep until a socket, a post or stop() wakes the loop.
  auto wait = std::chrono::milliseconds::max();
  while (!timerHeap_.empty() && !timers_.count(timerHeap_.top().id)) timerHeap_.pop();
  if (!timerHeap_.empty()) {
    // The cast cuts 4.6 ms to 4 and the added one makes 5; a timer overdue by 3 ms gives -2,
    // raised to 0.
    auto until = std::chrono::duration_cast<std::chrono::milliseconds>(timerHeap_.top().due - Clock::now());
    // Round up so a timer is never polled a millisecond early in a busy loop.
    wait = std::min(wait, std::max(until + std::chrono::milliseconds(1), std::chrono::milliseconds(0)));
  }
  if (waitHook_) wait = std::min(wait, std::max(waitHook_(), std::chrono::milliseconds(0)));
  // epoll_wait takes an int, with -1 for no limit; milliseconds::max() ends up here.
  if (wait.count() > std::numeric_limits<int>::max()) return -1;
  return static_cast<int>(wait.count());
}

void EventLoop::runDueTimers() {
  auto now = Clock::now();
  while (!timerHeap_.empty() && timerHeap_.top().due <= now) {
    TimerId id = timerHeap_.top().id;
    timerHeap_.pop();
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    // Taken out of the map before it runs, so the task may add or cancel timers without touching
    // its own entry.
    Task task = std::move(it->second);
    timers_.erase(it);
    task();
  }
}

void EventLoop::runPosted() {
  std::vector<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    // Swapping lets tasks run without the lock, so they may call post(); what they add waits for
    // the next pass.
    tasks.swap(posted_);
  }
  for (Task& task : tasks) task();
}

void EventLoop::run() {
  threadId_.store(std::this_thread::get_id());
  epoll_event events[32];
  while (true) {
    runPosted();
    // Checked after runPosted(), so tasks queued before stop() still run.
    if (stopping_.load()) break;
    int count = epoll_wait(epollFd_, events, 32, waitTimeoutMs());
    if (count < 0 && errno != EINTR) {
      STACK_ERROR("epoll_wait failed: %s", std::strerror(errno));
      break;
    }
    for (int i = 0; i < count; ++i) {
      int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        uint64_t value;
        // The eventfd is level-triggered: left unread, it would make the next epoll_wait return at
        // once.
        while (read(wakeFd_, &value, sizeof value) > 0) {
        }
        continue;
      }
      auto it = handlers_.find(fd);
      if (it == handlers_.end()) continue;
      std::shared_ptr<IoHandler> handler = it->second;  // survives removeFd inside
      (*handler)(events[i].events);
    }
    runDueTimers();
  }
  runPosted();
  // Set after the last tasks: runSync() takes it as proof that an unfinished task was dropped.
  exited_.store(true);
  threadId_.store(std::thread::id());
}

}  // namespace stack
