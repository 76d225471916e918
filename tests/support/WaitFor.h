// Waiting on a condition in tests: polled every millisecond up to a bound,
// so a loaded machine only makes a test slower, never wrong.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// True once `cond()` holds; false when `limit` passes first.
template <typename F>
bool waitFor(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
