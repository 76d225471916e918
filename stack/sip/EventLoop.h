// The signalling thread of one stack: an epoll loop with a timer heap.
// Sockets, timers and transactions of the stack all live on this thread;
// other threads hand work to it with post() or runSync().
//
// Thread safety: start, stop, post, runSync and inLoopThread may be called
// from any thread (stop and runSync not from the loop thread itself). Every
// other operation runs on the loop thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace stack {

class EventLoop {
 public:
  using Task = std::function<void()>;
  using IoHandler = std::function<void(uint32_t events)>;
  using TimerId = uint64_t;
  using Clock = std::chrono::steady_clock;

  EventLoop();
  ~EventLoop();  // stops the thread
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the thread; false when the epoll or wake-up descriptors could
  // not be created.
  bool start();
  // Runs the tasks already posted, then stops and joins the thread.
  void stop();
  bool running() const { return running_.load(); }

  // Queues `task` for the loop thread.
  void post(Task task);
  // Runs `task` on the loop thread and waits for it; runs it directly when
  // called on the loop thread; false when the loop is not running.
  bool runSync(const Task& task);
  bool inLoopThread() const { return std::this_thread::get_id() == threadId_.load(); }

  // Loop thread only.
  TimerId addTimer(std::chrono::milliseconds delay, Task task);
  void cancelTimer(TimerId id);
  bool addFd(int fd, uint32_t events, IoHandler handler);
  bool modifyFd(int fd, uint32_t events);
  void removeFd(int fd);
  // Called before each wait: runs pending work of the owner (the
  // transaction layer) and returns how long the loop may sleep at most
  // (milliseconds::max() when it has nothing due).
  void setWaitHook(std::function<std::chrono::milliseconds()> hook) { waitHook_ = std::move(hook); }

 private:
  void run();
  void runDueTimers();
  void runPosted();
  int waitTimeoutMs();

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> exited_{false};

  std::mutex postedMutex_;
  std::vector<Task> posted_;

  struct TimerEntry {
    Clock::time_point due;
    TimerId id;
    bool operator>(const TimerEntry& other) const { return due != other.due ? due > other.due : id > other.id; }
  };
  std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<>> timerHeap_;
  std::map<TimerId, Task> timers_;
  TimerId nextTimerId_ = 1;

  std::map<int, std::shared_ptr<IoHandler>> handlers_;
  std::function<std::chrono::milliseconds()> waitHook_;
};

}  // namespace stack
