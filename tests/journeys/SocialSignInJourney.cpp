// The other ways in a person meets: the Share tab's "Log in with Facebook"
// opens the kit's sign-in sheet, refuses what is no address in words, signs
// an address in and unlocks the pickers; and after signing out, the sign-in
// screen's verify-code dialog reads whole and Login with the remembered
// account leads back to the tab bar.
#include "tests/journeys/support/Journey.h"

namespace journey {
namespace {

// Types `text` into the sign-in sheet's field with that placeholder.
void fill(Person& p, const std::string& placeholder, const std::string& text) {
  p.tap(Match::containing("placeholder=\"" + placeholder + "\""));
  p.type(text);
}

TEST_F(Journey, SocialSignIn) {
  // Carol's desktop has no Facebook service: the Share tab says so, and its
  // Log in asks for no password that could go nowhere.
  Person& carol = person("carol", "carol");
  carol.waitFor(Match::kindOf("TabBar"), 60s);
  carol.tapTab("Share");
  const std::string unavailable = "Facebook cannot be reached from this desktop";
  Shown note = carol.waitFor(Match{"Label", "text=\"" + unavailable});
  carol.picture("no-service");
  EXPECT_FALSE(note.has(" cut")) << note.line;
  carol.tap(Match::button("Log in with Facebook"));
  Shown failed = carol.waitFor(Match{"AlertView", "title=\"Log in failed\""});
  EXPECT_TRUE(failed.has(unavailable)) << failed.line;
  carol.tap(Match::button("OK").within(failed));
  carol.waitGone(Match::kindOf("AlertView"));
  EXPECT_FALSE(carol.screen().find(Match{"Label", "text=\"Hello"})) << "no one signed in";
  Shown panes = carol.waitFor(Match::kindOf("SegmentedControl"));
  carol.tapAt(panes.x + panes.width * 5 / 6, panes.middleY());  // Google+, the third
  carol.waitFor(Match::label("Sharing to Google+ is not available."));

  // Alice's client has the kit's stand-in service, as the tests set it up.
  Person::Options options;
  options.user = "alice";
  options.environment.push_back("ITULVEX_SOCIAL_STANDIN=1");
  Person& alice = person("alice", options);
  alice.waitFor(Match::kindOf("TabBar"), 60s);
  alice.tapTab("Share");
  EXPECT_FALSE(alice.screen().find(Match::button("Pick Place"))->has(" taps")) << "enabled before signing in";

  alice.tap(Match::button("Log in with Facebook"));
  Shown sheet = alice.waitFor(Match::kindOf("AlertView"));
  EXPECT_EQ(sheet.fact("title"), "Log in to Facebook") << sheet.line;
  fill(alice, "E-mail", "ann");
  fill(alice, "Password", "secret");
  alice.tap(Match::button("Log In"));
  Shown refused = alice.waitFor(Match{"AlertView", "title=\"Log in failed\""});
  alice.picture("not-an-address");
  EXPECT_TRUE(refused.has("is not an e-mail address")) << refused.line;
  alice.tap(Match::button("OK").within(refused));
  alice.waitGone(Match::kindOf("AlertView"));

  alice.tap(Match::button("Log in with Facebook"));
  alice.waitFor(Match{"AlertView", "title=\"Log in to Facebook\""});
  fill(alice, "E-mail", "ann.lee@example.org");
  fill(alice, "Password", "secret");
  alice.tap(Match::button("Log In"));
  alice.waitFor(Match::label("Hello Ann Lee!"));
  alice.waitFor(Match::button("Log out"));
  alice.picture("signed-in");

  alice.tap(Match::button("Pick Place"));
  alice.waitFor(Match::containing("screen=FacebookPlacePickerViewController"));
  alice.picture("place-picker");
  alice.tap(Match::button("Done"));
  Shown picked = alice.waitFor(Match{"AlertView", "title=\"You Picked:\""});
  EXPECT_TRUE(picked.has("<No Place Selected>")) << picked.line;
  alice.tap(Match::button("OK").within(picked));
  alice.waitGone(Match::kindOf("AlertView"));
  alice.tap(Match::button("Log out"));
  alice.waitFor(Match::button("Log in with Facebook"));

  // Signed out of the service: the sign-in screen is the way back in.
  size_t before = alice.output().size();
  alice.tapTab("Settings");
  alice.tap(Match::button("Logout"));
  alice.tap(Match::button("Verify Code"), 30s);
  Shown hint = alice.waitFor(Match::label("Enter the code shown (tap it for a new one)"));
  alice.picture("verify-code");
  EXPECT_FALSE(hint.has(" cut")) << hint.line;
  alice.tap(Match::button("Cancel"));
  alice.waitGone(Match::kindOf("CustomDialog"));
  alice.tap(Match::button("Login"));
  alice.waitSaid("registered again (OK)", 60s, before);
  alice.waitFor(Match::kindOf("TabBar"), 30s);
}

}  // namespace
}  // namespace journey
