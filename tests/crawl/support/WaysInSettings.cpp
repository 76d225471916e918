/*
 * Matches an entry name to a fixed run of taps and ends it on a wait for what the last tap opens,
 * so true means that it showed.
 */
#include "tests/crawl/support/WaysInSettings.h"

#include "tests/crawl/support/WaysIn.h"

namespace crawl {

namespace {

using journey::Match;
using journey::Person;

const std::string kTellAFriend = "Tell a Friend";
const std::string kNetworkSettings = "Sign-in network settings";

}  // namespace

std::vector<std::string> settingsWaysIn() { return {kTellAFriend, kNetworkSettings}; }

bool enterSettings(Person& p, const std::string& entry) {
  if (entry == kTellAFriend) {
    tabAtFirst(p, "Settings", Match::containing("screen=SettingView"));
    p.tap(Match::text("Tell a Friend"));
    p.waitFor(Match::button("Tell a Friend via SMS"));
  } else if (entry == kNetworkSettings) {
    // The registration line (and its switch) stands over the call tabs.
    p.tapTab("Recents");
    // This tap signs out, so the way needs a client that is signed in when it starts.
    p.tap(Match::kindOf("Switch"));
    p.waitFor(Match::containing("screen=LoginViewController"));
    p.tap(Match::button("Network"));
    p.waitFor(Match::containing("screen=SettingNetWorkView"));
  } else {
    // Nothing has been tapped by now, so a caller can still try the name elsewhere.
    return false;
  }
  return true;
}

}  // namespace crawl
