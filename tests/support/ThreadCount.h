// How many threads this process has now: for the checks that a component
// makes its threads when it has work for them, not when it is made.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace testsupport {

inline size_t threadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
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
