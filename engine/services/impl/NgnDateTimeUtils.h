// Shared date formatters of the history and chat screens.
//
// Threads: the shared formatters are made once (thread-safe) and formatting
// is const, so any thread may use them; the screens use them on the main
// thread.
// Ownership: NgnDateTimeUtils is not instantiated; its shared formatters are
// made on first use and kept for the process.
#pragma once

#include <string>

#include "platform/Clock.h"

// Formats calendar times with a pattern ("HH:mm", "mm:ss", "yyyy-MM-dd",
// quoted literals 'like this') or with a date style and a time style in the
// en-US conventions (short date "M/d/yy", medium date "MMM d, y", long date
// "MMMM d, y"; short time "h:mm a", medium time "h:mm:ss a").
class NgnDateFormatter {
 public:
  enum class Style { None, Short, Medium, Long };
  enum class Zone { Local, UTC };

  static NgnDateFormatter withPattern(std::string pattern, Zone zone = Zone::Local);
  static NgnDateFormatter withStyles(Style date, Style time, Zone zone = Zone::Local);

  std::string stringFromDate(platform::WallTime date) const;
  // Seconds since 1970.
  std::string stringFromSeconds(double secondsSince1970) const;
  const std::string& pattern() const { return pattern_; }

 private:
  NgnDateFormatter(std::string pattern, Zone zone) : pattern_(std::move(pattern)), zone_(zone) {}
  std::string pattern_;
  Zone zone_;
};

class NgnDateTimeUtils {
 public:
  // "mm:ss", read in UTC so that a duration given as seconds since 1970
  // reads the same in every time zone.
  static const NgnDateFormatter& historyEventDuration();
  // Short date, no time.
  static const NgnDateFormatter& historyEventDate();
  // Medium date, short time.
  static const NgnDateFormatter& chatDate();
  // "HH:mm".
  static const NgnDateFormatter& historyEventTime();
};
