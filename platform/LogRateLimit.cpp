/*
 * Caps lines per window; a window opens at the first call once the last has run its period, and
 * leftOut_ outlives it.
 */
#include "platform/LogRateLimit.h"

namespace platform::log {

bool RateLimit::allow(Clock::time_point now, uint64_t* leftOut) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_ || now - periodStart_ >= period_) {
    started_ = true;
    periodStart_ = now;
    written_ = 0;
  }
  if (written_ >= burst_) {
    ++leftOut_;
    return false;
  }
  ++written_;
  if (leftOut) *leftOut = leftOut_;
  leftOut_ = 0;
  return true;
}

}  // namespace platform::log
