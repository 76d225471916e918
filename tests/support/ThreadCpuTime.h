// The CPU time the calling thread has used: for the checks that a piece of
// work costs little, whatever else the machine runs meanwhile.
#pragma once

#include <time.h>

#include <chrono>

namespace testsupport {

inline std::chrono::nanoseconds threadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace testsupport
