// The login screen's saved accounts: a tablet Carol and then Alice signed
// in on keeps both; at its login screen (after Alice's Logout) the ▾ list
// opens on the account in the fields, a click on another account's row
// brings it to the middle, Done fills that account in, and Login signs in
// as it (not as the first or the last account of the list).
#include "tests/journeys/support/Journey.h"

namespace journey {
namespace {

TEST_F(Journey, SignInWithASavedAccount) {
  const ServiceUser& carol = peers().user("carol");
  const ServiceUser& alice = peers().user("alice");
  // Carol signs in on the tablet, then Alice: both accounts are kept.
  Person::Options first;
  first.user = "carol";
  Person& asCarol = person("carol", first);
  const std::string home = asCarol.home();
  EXPECT_EQ(asCarol.quit(), 0);
  Person::Options second;
  second.user = "alice";
  second.home = home;
  Person& tablet = person("alice", second);
  // A start with a remembered account signs in by itself: Logout brings
  // the login screen.
  const size_t out = tablet.output().size();
  tablet.tapTab("Settings");
  tablet.tap(Match::button("Logout"));
  tablet.waitSaid("signed out of the chat server", 30s, out);
  tablet.waitFor(Match::button("Login"));
  tablet.tap(Match::button("\u25BE"));
  Shown list = tablet.waitFor(Match::kindOf("PickerView"));
  tablet.picture("saved-accounts");
  ASSERT_EQ(list.fact("shows").value_or("").rfind(alice.id + "@", 0), 0u) << "the account in the fields: " << list.line;

  // Carol's row, the other of the two, lies below Alice's when hers is
  // the first, above it otherwise: a click on it.
  const int row = int(44 * tablet.screen().scale);
  const int away = list.line.find(" selected=[0] ") != std::string::npos ? 1 : -1;
  tablet.tapAt(list.middleX(), list.middleY() + away * row);
  tablet.waitFor(Match{"PickerView", "shows=\"" + carol.id + "@"});
  tablet.picture("carol-picked");
  tablet.tap(Match::button("Done"));
  tablet.waitFor(Match{"TextField", "text=\"" + carol.id + "\""});
  tablet.picture("carol-filled-in");
  // A password the account did not keep is typed.
  if (tablet.screen().find(Match::containing("placeholder=\"Password\""))) {
    tablet.tap(Match::containing("placeholder=\"Password\""));
    tablet.type(peers().password());
  }
  tablet.tap(Match::button("Login"));
  tablet.waitFor(Match::label("Registered as " + carol.id).evenCovered(), 60s);
  tablet.picture("signed-in-as-carol");
}

}  // namespace
}  // namespace journey
