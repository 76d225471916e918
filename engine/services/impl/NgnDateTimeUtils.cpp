/*
 * Writes a time as text by walking a pattern. A formatter gets its pattern directly or has it
 * joined from a date style and a time style; either way stringFromSeconds breaks the time down in
 * the formatter's zone, and field renders each run of equal letters. Month names and AM/PM are
 * fixed English, whatever the device's language. The shared formatters at the end are built on
 * first call.
 */
#include "engine/services/impl/NgnDateTimeUtils.h"

#include <cmath>
#include <ctime>

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Style None gives an empty pattern, which withStyles takes as a sign to leave that part and its
// separator out.
std::string datePattern(NgnDateFormatter::Style s) {
  switch (s) {
    case NgnDateFormatter::Style::Short:
      return "M/d/yy";
    case NgnDateFormatter::Style::Medium:
      return "MMM d, y";
    case NgnDateFormatter::Style::Long:
      return "MMMM d, y";
    case NgnDateFormatter::Style::None:
      break;
  }
  return {};
}

std::string timePattern(NgnDateFormatter::Style s) {
  switch (s) {
    case NgnDateFormatter::Style::Short:
      return "h:mm a";
    case NgnDateFormatter::Style::Medium:
    case NgnDateFormatter::Style::Long:
      return "h:mm:ss a";
    case NgnDateFormatter::Style::None:
      break;
  }
  return {};
}

// The width is a minimum and nothing is cut off: 5 at width 2 gives "05", 2024 at width 1 stays
// "2024".
std::string padded(int value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Formats one run of a pattern letter (e.g. "MMM") for the broken-down time.
std::string field(char letter, size_t count, const std::tm& tm) {
  switch (letter) {
    case 'y': {
      int year = tm.tm_year + 1900;
      // Only "yy" shortens the year: 2024 gives "24", while "y" and "yyyy" both give "2024".
      return count == 2 ? padded(year % 100, 2) : padded(year, count);
    }
    case 'M':
      if (count >= 4) return kMonths[tm.tm_mon];
      if (count == 3) return std::string(kMonths[tm.tm_mon]).substr(0, 3);
      return padded(tm.tm_mon + 1, count);
    case 'd':
      return padded(tm.tm_mday, count);
    case 'H':
      return padded(tm.tm_hour, count);
    case 'h':
      // On the 12-hour clock, hours 0 and 12 both read 12, and 13 reads 1.
      return padded(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, count);
    case 'm':
      return padded(tm.tm_min, count);
    case 's':
      return padded(tm.tm_sec, count);
    case 'a':
      return tm.tm_hour < 12 ? "AM" : "PM";
    default:
      return std::string(count, letter);
  }
}

}  // namespace

NgnDateFormatter NgnDateFormatter::withPattern(std::string pattern, Zone zone) {
  return NgnDateFormatter(std::move(pattern), zone);
}

NgnDateFormatter NgnDateFormatter::withStyles(Style date, Style time, Zone zone) {
  std::string d = datePattern(date), t = timePattern(time);
  // The separator appears only between two non-empty parts: Medium with Short gives "MMM d, y,
  // h:mm a", Short with None just "M/d/yy".
  std::string pattern = d.empty() ? t : t.empty() ? d : d + ", " + t;
  return NgnDateFormatter(std::move(pattern), zone);
}

std::string NgnDateFormatter::stringFromDate(platform::WallTime date) const {
  using namespace std::chrono;
  return stringFromSeconds(duration<double>(date.time_since_epoch()).count());
}

std::string NgnDateFormatter::stringFromSeconds(double secondsSince1970) const {
  // Rounds down rather than towards zero, so times before 1970 fall in the right second: -0.5
  // becomes -1, not 0.
  std::time_t t = static_cast<std::time_t>(std::floor(secondsSince1970));
  std::tm tm{};
  if (zone_ == Zone::UTC) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  std::string out;
  for (size_t i = 0; i < pattern_.size();) {
    char c = pattern_[i];
    if (c == '\'') {
      size_t end = pattern_.find('\'', i + 1);
      if (end == i + 1) {
        out.push_back('\'');  // '' is a quote
      } else {
        // Quoted text is copied without its quotes, so its letters are not read as fields; a quote
        // left open runs to the end of the pattern.
        out += pattern_.substr(i + 1, (end == std::string::npos ? pattern_.size() : end) - i - 1);
      }
      i = end == std::string::npos ? pattern_.size() : end + 1;
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      size_t j = i;
      while (j < pattern_.size() && pattern_[j] == c) ++j;
      // The run's length selects the form: "HH:mm" calls field with H and 2, copies the colon,
      // then calls it with m and 2.
      out += field(c, j - i, tm);
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

const NgnDateFormatter& NgnDateTimeUtils::historyEventDuration() {
  // 125 seconds gives "02:05"; in a local zone half an hour off UTC the minutes would be shifted
  // by 30.
  static const NgnDateFormatter f = NgnDateFormatter::withPattern("mm:ss", NgnDateFormatter::Zone::UTC);
  return f;
}

const NgnDateFormatter& NgnDateTimeUtils::historyEventDate() {
  static const NgnDateFormatter f =
      NgnDateFormatter::withStyles(NgnDateFormatter::Style::Short, NgnDateFormatter::Style::None);
  return f;
}

const NgnDateFormatter& NgnDateTimeUtils::chatDate() {
  static const NgnDateFormatter f =
      NgnDateFormatter::withStyles(NgnDateFormatter::Style::Medium, NgnDateFormatter::Style::Short);
  return f;
}

const NgnDateFormatter& NgnDateTimeUtils::historyEventTime() {
  static const NgnDateFormatter f = NgnDateFormatter::withPattern("HH:mm");
  return f;
}
