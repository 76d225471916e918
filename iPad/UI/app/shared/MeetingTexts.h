// Texts the meeting screens share: localised strings, the duration
// choices, the duration and start texts, and the time sources they read
// (the main run loop's wall clock and the process's time zone, so tests
// set both).
//
// Threads: any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "iPad/UI/app/shared/LocalizedText.h"

namespace meetings {

// The localisation table's text for `key` (the key itself when missing).
using ui_text::L;

// The user's own id: the registration's (NgnSipService::getZEVRIID), else
// the one the engine keeps from the last sign-in.
std::string ownId();

// Now, in whole seconds since 1970, from the main run loop's wall clock.
long long nowSeconds();
// The time zone's offset from GMT at `t`, in seconds east.
long gmtOffsetAt(long long t);

// "yyyy-MM-dd  HH:mm" (two blanks) of the start instant `t` (seconds since
// 1970, read as a number) in the local time zone; empty for a text that
// holds no number.
std::string localStartText(const std::optional<std::string>& t);
// Local wall-clock "yyyy-MM-dd" and "HH:mm:ss" of `t`.
std::string localDate(long long t);
std::string localTime(long long t);

// What a duration chooser's answer means for the meeting: the seconds as
// text ("" for an unknown index) and the label (none: leave the label).
struct DurationChoice {
  std::string seconds;
  std::optional<std::string> label;
};
DurationChoice durationChoice(int index, int seconds);

// The detail pane's text of a duration in seconds ("2 hours",
// "1 hours 1 minutes", "50 minutes", "Unlimited").
std::string durationText(const std::optional<std::string>& d);

}  // namespace meetings
