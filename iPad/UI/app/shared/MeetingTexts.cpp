/*
 * Supplies the meeting code with the user's own identifier, the current time, and display texts
 * for dates and durations. Times are seconds since the epoch, turned into local time only when
 * formatted. Durations are kept as text in seconds: durationChoice makes that text from a picker
 * index, and durationText turns such a text back into words.
 */
#include "iPad/UI/app/shared/MeetingTexts.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipService.h"
#include "platform/Bundle.h"
#include "platform/RunLoop.h"

namespace meetings {

// The SIP service's identifier comes first; the engine's own is used when there is no service or
// its identifier is missing or empty.
std::string ownId() {
  NgnEngine* engine = NgnEngine::getInstance();
  if (NgnSipService* sip = engine->getSipService())
    if (auto id = sip->getZEVRIID(); id && !id->empty()) return *id;
  return engine->zevriID().value_or("");
}

long long nowSeconds() {
  auto wall = platform::RunLoop::main().clock().wallNow();
  return std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
}

// Seconds east of UTC at the instant t, not now, so daylight saving counts as it stands at that
// time.
long gmtOffsetAt(long long t) {
  time_t tt = static_cast<time_t>(t);
  struct tm local {};
  localtime_r(&tt, &local);
  return local.tm_gmtoff;
}

namespace {

// The result must fit 64 bytes with its end mark; strftime leaves the buffer undefined otherwise.
std::string format(long long t, const char* pattern) {
  time_t tt = static_cast<time_t>(t);
  struct tm local {};
  localtime_r(&tt, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &local);
  return buf;
}

// The pattern must take a long and then a string, as in "%ld %s".
std::string printf2(const char* pattern, long a, const std::string& unitA) {
  char buf[128];
  std::snprintf(buf, sizeof buf, pattern, a, unitA.c_str());
  return buf;
}

}  // namespace

std::string localDate(long long t) { return format(t, "%Y-%m-%d"); }
std::string localTime(long long t) { return format(t, "%H:%M:%S"); }

std::string localStartText(const std::optional<std::string>& t) {
  if (!t || t->empty()) return {};
  char* end = nullptr;
  double seconds = std::strtod(t->c_str(), &end);
  // No digits could be read, so there is no time to show.
  if (end == t->c_str()) return {};
  // The instant's own offset (daylight saving included) applies once.
  return format(static_cast<long long>(seconds), "%Y-%m-%d  %H:%M");
}

// Only index 7 uses seconds; an index outside 0 to 7 gives no label.
DurationChoice durationChoice(int index, int seconds) {
  switch (index) {
    case 0: return {"900", printf2("%ld %s", 15, L("minutes"))};
    case 1: return {"1800", printf2("%ld %s", 30, L("minutes"))};
    case 2: return {"3600", printf2("%ld %s", 1, L("hours"))};
    case 3: return {"7200", printf2("%ld %s", 2, L("hours"))};
    case 4: return {"86400", printf2("%ld %s", 1, L("days"))};
    case 5: return {"172800", printf2("%ld %s", 2, L("days"))};
    case 6: return {"311040000", L("Unlimited")};
    case 7: {
      std::string label;
      if (seconds % 3600 != 0) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%d %s %d %s", seconds / 3600, L("hours").c_str(), (seconds % 3600) / 60,
                      L("minutes").c_str());
        label = buf;
      } else {
        label = printf2("%ld %s", seconds / 60, L("minutes"));
      }
      return {std::to_string(seconds), label};
    }
    default: return {"", std::nullopt};
  }
}

std::string durationText(const std::optional<std::string>& d) {
  std::string text = d.value_or("");
  // Tested first because the minutes branch below would show it as 60 minutes.
  if (text == "3600") return printf2("%ld %s", 1, L("hours"));
  if (text == "311040000") return L("Unlimited");
  long n = std::strtol(text.c_str(), nullptr, 10);
  if (n < 3660) return printf2("%ld %s", n / 60, L("minutes"));
  long h = n / 3600;
  // For 5400, h is 1 and m is 90 - 60 = 30.
  long m = n / 60 - 60 * h;
  if (m == 0) return printf2("%ld %s", h, L("hours"));
  char buf[128];
  std::snprintf(buf, sizeof buf, "%ld %s %ld %s", h, L("hours").c_str(), m, L("minutes").c_str());
  return buf;
}

}  // namespace meetings
