// Waiting on a condition in tests: polled (every millisecond unless asked
// otherwise) up to a bound, so a loaded machine only makes a test slower,
// never wrong.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// True once `cond()` holds; false when `limit` passes first. A costly
// condition (one that reads a peer's log file, say) passes a longer `every`,
// a loop that waits for each packet a shorter one.
template <typename F>
bool waitFor(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(20000),
             std::chrono::microseconds every = std::chrono::milliseconds(1)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace testsupport
