#include "platform/Clock.h"

namespace platform {

RealClock& RealClock::instance() {
  // Never destroyed: threads still running while the process exits (a
  // camera's frames posted to the main loop) read the time through it.
  static RealClock* clock = new RealClock;
  return *clock;
}

// A fixed calendar start (2026-01-01 00:00:00 UTC) keeps virtual-clock dates
// reproducible between runs.
VirtualClock::VirtualClock() : VirtualClock(WallTime(std::chrono::seconds(1767225600))) {}

VirtualClock::VirtualClock(WallTime wallStart)
    : now_(TimePoint(std::chrono::hours(24))), start_(now_), wallStart_(wallStart) {}

TimePoint VirtualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

WallTime VirtualClock::wallNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

void VirtualClock::advance(Duration d) {
  if (d <= Duration::zero()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += d;
}

void VirtualClock::advanceTo(TimePoint t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (t > now_) now_ = t;
}

}  // namespace platform
