// Signing in on the login screen as the README's user: a wrong password
// first (the alert says why, the screen stays for another try), then the
// right one, and the main window with the registration line.
#include "tests/journeys/support/Journey.h"

namespace journey {
namespace {

TEST_F(Journey, SignIn) {
  const ServiceUser& user = peers().user("bob");
  Person& bob = person("bob", "");
  // A first start: the intro pages, which a person swipes through to their
  // "Got it" (no push notice over them: the window has its push channel).
  for (int swipe = 0; swipe < 4 && !bob.lookFor(Match::button("Got it"), 2s); ++swipe) {
    bob.drag({{650, 500}, {500, 500}, {300, 500}, {100, 500}});
  }
  bob.tap(Match::button("Got it"));
  Shown id = bob.waitFor(Match::containing("placeholder=\"User ID\""));
  bob.picture("login-screen");

  bob.tap(Match::containing("placeholder=\"User ID\""));
  bob.type(user.id);
  bob.waitFor(Match{"TextField", "text=\"" + user.id + "\""});
  bob.tap(Match::containing("placeholder=\"Password\""));
  bob.type("not-the-password");
  bob.tap(Match::button("Login"));
  Shown alert = bob.waitFor(Match::kindOf("AlertView"), 60s);
  bob.picture("wrong-password");
  EXPECT_EQ(alert.fact("title"), "Login Failed") << alert.line;
  bob.waitSaid("registration refused (401");

  bob.tap(Match::button("OK").within(alert));
  bob.waitGone(Match::kindOf("AlertView"));
  Shown password = bob.tap(Match{"TextField", "tag=2"});
  bob.key("BackSpace", 20);
  bob.waitFor(Match::containing("placeholder=\"Password\""));
  bob.type(peers().password());
  bob.tap(Match::button("Login"));
  bob.waitSaid("main window drawn into", 60s);
  bob.waitFor(Match::label("Registered as " + user.id).evenCovered());
  Shown tabs = bob.waitFor(Match::kindOf("TabBar"));
  bob.picture("signed-in");
  EXPECT_TRUE(tabs.has("Chats | ")) << tabs.line;
  EXPECT_TRUE(bob.said("registered (OK)")) << bob.output();
  EXPECT_TRUE(bob.said("signed in to the chat server as " + user.id)) << bob.output();
}

}  // namespace
}  // namespace journey
