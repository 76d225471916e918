// Time sources. The run loop reads time only through a Clock, so tests can
// drive every timer of the system on a virtual clock.
#pragma once

#include <chrono>
#include <mutex>

namespace platform {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

inline constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline constexpr Duration milliseconds(int64_t ms) { return std::chrono::milliseconds(ms); }

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time for timers and time-outs.
  virtual TimePoint now() const = 0;
  // Calendar time for dates shown or stored.
  virtual WallTime wallNow() const = 0;
  // True for clocks that only move when told to (tests).
  virtual bool isVirtual() const { return false; }
};

// The machine's clocks. Thread-safe.
class RealClock final : public Clock {
 public:
  static RealClock& instance();
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands still until `advance` moves it. Wall time moves with it
// from a fixed start. Thread-safe; normally advanced by RunLoop::advance so
// that timers fire in virtual-time order.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
  explicit VirtualClock(WallTime wallStart);
  TimePoint now() const override;
  WallTime wallNow() const override;
  bool isVirtual() const override { return true; }
  void advance(Duration d);
  void advanceTo(TimePoint t);  // never moves backwards

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
  TimePoint start_;
  WallTime wallStart_;
};

}  // namespace platform
