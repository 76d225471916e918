// A cap on how often one log line may be written, for lines on a per-packet
// or per-read path: a stream of bad input must not become a stream of log
// lines. The first `burst` lines of each period are written, the rest of
// that period are counted and left out; the next line written can say how
// many were left out.
//
// Ownership: a value with no resources; LOG_RATE_LIMITED keeps one per call
// site for the life of the process, a class may keep one as a member.
// Threads: allow() may be called from any thread (a mutex guards the counts).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace platform::log {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kDefaultBurst = 5;
  static constexpr std::chrono::seconds kDefaultPeriod{10};

  constexpr RateLimit() = default;
  constexpr RateLimit(int burst, Clock::duration period) : burst_(burst), period_(period) {}

  // True when a line may be written now. When it is, `leftOut` (if given)
  // receives how many lines were left out since the last one written.
  bool allow(uint64_t* leftOut = nullptr) { return allow(Clock::now(), leftOut); }
  bool allow(Clock::time_point now, uint64_t* leftOut = nullptr);

 private:
  int burst_ = kDefaultBurst;
  Clock::duration period_ = kDefaultPeriod;
  std::mutex mutex_;
  Clock::time_point periodStart_{};
  bool started_ = false;
  int written_ = 0;
  uint64_t leftOut_ = 0;
};

}  // namespace platform::log

// Runs the statement (one log call) only when this call site's limit allows.
#define LOG_RATE_LIMITED(...)                        \
  do {                                               \
    static ::platform::log::RateLimit logRateLimit_; \
    if (logRateLimit_.allow()) {                     \
      __VA_ARGS__;                                   \
    }                                                \
  } while (0)
