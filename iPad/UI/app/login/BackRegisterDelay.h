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

// From this many failed attempts on, each scheduling first moves the realm
// to the fail-over server the registrar handed out for it.
constexpr int32_t kFailOverAfterAttempts = 3;

}  // namespace app
