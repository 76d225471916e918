// Ways in to what the Settings tab and the sign-in screen open only behind
// a sheet or a sign-out:
//  - "Tell a Friend": the Settings tab's sheet of ways to tell a friend (a
//    text message, a mail, a QR code), crawled as the alert it is;
//  - "Sign-in network settings": signed out through the registration
//    line's switch, the sign-in screen's Network settings, whose Done leads
//    back to the sign-in screen and its Login to the tab bar.
// Test thread only.
#pragma once

#include <string>
#include <vector>

#include "tests/journeys/support/Person.h"

namespace crawl {

std::vector<std::string> settingsWaysIn();
// Takes `entry` from the tab bar when it is one of settingsWaysIn(); false
// when it is not one of them. Throws journey::Stop when a step fails.
bool enterSettings(journey::Person& p, const std::string& entry);

}  // namespace crawl
