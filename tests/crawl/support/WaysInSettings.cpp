#include "tests/crawl/support/WaysInSettings.h"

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
    // The tab keeps the page it showed last: again, it shows its list.
    p.tapTab("Settings");
    if (!p.lookFor(Match::containing("screen=SettingView"), std::chrono::seconds(1))) p.tapTab("Settings");
    p.tap(Match::text("Tell a Friend"));
    p.waitFor(Match::button("Tell a Friend via SMS"));
  } else if (entry == kNetworkSettings) {
    // The registration line (and its switch) stands over the call tabs.
    p.tapTab("Recents");
    p.tap(Match::kindOf("Switch"));
    p.waitFor(Match::containing("screen=LoginViewController"));
    p.tap(Match::button("Network"));
    p.waitFor(Match::containing("screen=SettingNetWorkView"));
  } else {
    return false;
  }
  return true;
}

}  // namespace crawl
