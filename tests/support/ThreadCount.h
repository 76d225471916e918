// How many threads this process has now: for the checks that a component
// makes its threads when it has work for them, not when it is made.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace testsupport {

namespace detail {

inline size_t listedThreads() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// A sanitizer's runtime may start a thread of its own with the process's
// first thread and keep it (ThreadSanitizer does): one thread started,
// joined and gone before the first count puts that thread in every count,
// so the difference between two counts is the component's threads alone.
inline void startRuntimeThreads() {
  static const bool started = [] {
    std::atomic<pid_t> tid{0};
    std::thread([&tid] { tid = gettid(); }).join();
    // A joined thread may stay listed for a moment while the kernel ends it.
    const std::string listed = "/proc/self/task/" + std::to_string(tid.load());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (access(listed.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }();
  (void)started;
}

}  // namespace detail

inline size_t threadCount() {
  detail::startRuntimeThreads();
  return detail::listedThreads();
}

// The count once it has held still for 100 ms (at most 5 s): servers a
// fixture starts (an HTTP stand-in's worker pool) may still be making their
// threads when the test begins.
inline size_t settledThreadCount() {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(5);
  size_t last = threadCount();
  auto stillSince = steady_clock::now();
  while (steady_clock::now() < deadline && steady_clock::now() - stillSince < milliseconds(100)) {
    std::this_thread::sleep_for(milliseconds(10));
    const size_t now = threadCount();
    if (now != last) {
      last = now;
      stillSince = steady_clock::now();
    }
  }
  return last;
}

}  // namespace testsupport
