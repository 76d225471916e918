// How long the shell waits before its next automatic registration attempt,
// and when it moves to the fail-over server.
#pragma once

#include <cstdint>

namespace app {

// Seconds before the attempt that follows `retryCount` attempts since the
// last success: the first two come quickly, then the pauses grow so a
// registrar that is down is not hammered, but never beyond half a minute.
constexpr int backRegisterDelaySeconds(int32_t retryCount) {
  if (retryCount <= 1) return 2;
  if (retryCount <= 10) return 10;
  if (retryCount <= 20) return 20;
  return 30;
}

// The pause when the registrar's refusal asked for `retryAfter` seconds
// (Retry-After): never sooner than it said, but a value beyond an hour is
// taken as an hour, so a wrong one cannot keep the user offline for days.
constexpr int backRegisterDelaySeconds(int32_t retryCount, long retryAfter) {
  constexpr long kLongest = 3600;
  int ours = backRegisterDelaySeconds(retryCount);
  long asked = retryAfter < 0 ? 0 : (retryAfter > kLongest ? kLongest : retryAfter);
  return asked > ours ? static_cast<int>(asked) : ours;
}

// From this many failed attempts on, each scheduling first moves the realm
// to the fail-over server the registrar handed out for it.
constexpr int32_t kFailOverAfterAttempts = 3;

}  // namespace app
