// The profile and what the Settings tab hands out: Alice's display name
// refused when empty or too long, then changed with one tap on Submit, and
// Bob, signed in meanwhile, sees the new name in the company directory;
// Tell a Friend's install code titled as such; the intro pages (Help) with
// their title in the middle of the page.
#include <string>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

// The display-name alert, its field emptied and `name` typed.
void typeDisplayName(Person& p, const std::string& name) {
  p.tap(Match::label("Display Name"));
  Shown field = p.waitFor(Match::kindOf("TextField").within(p.waitFor(Match::kindOf("AlertView"))));
  p.tap(Match::kindOf("TextField").within(field));
  const size_t shown = field.fact("text").value_or("").size();
  // The click put the caret where it landed: End takes it after the name.
  p.key("End");
  if (shown) p.key("BackSpace", int(shown));
  if (!name.empty()) p.type(name);
}

TEST_F(Journey, ProfileAndSettings) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  openCard(bob, "Alice Archer");

  alice.tapTab("Settings");
  alice.tap(Match::text("My Profile"));
  alice.waitFor(Match::label("Display Name"));

  // Empty, and longer than a name can be: refused, saying why, and asked
  // again with what was typed; the name stays.
  typeDisplayName(alice, "");
  alice.tap(Match::button("Submit"));
  alice.waitFor(Match::containing("message=\"The display name cannot be empty.\""));
  alice.picture("empty-name-refused");
  alice.tap(Match::button("Cancel"));
  const std::string tooLong(70, 'x');
  typeDisplayName(alice, tooLong);
  alice.tap(Match::button("Submit"));
  Shown again = alice.waitFor(Match::containing("message=\"The display name can have at most 64 characters.\""));
  alice.waitFor(Match{"TextField", "text=\"" + tooLong + "\""}.within(again));
  alice.picture("long-name-kept");
  alice.tap(Match::button("Cancel"));
  EXPECT_TRUE(alice.screen().find(Match::label("Alice Archer")));

  // One tap on Submit, while the field is still being typed in, takes it;
  // a name shortened after its refusal is taken as well.
  typeDisplayName(alice, "Alice Amber and a name far too long to be anybody's display name in a list");
  alice.tap(Match::button("Submit"));
  Shown shorten = alice.waitFor(Match::containing("message=\"The display name can have at most 64 characters.\""));
  alice.tap(Match::kindOf("TextField").within(shorten));
  alice.key("End");
  alice.key("BackSpace", 63);
  alice.waitFor(Match{"TextField", "text=\"Alice Amber\""});
  alice.tap(Match::button("Submit"));
  alice.waitFor(Match::label("Alice Amber"), 30s);
  alice.picture("name-changed");

  // Bob sees it: the service's push makes his client register again, and
  // the registration brings the directory anew.
  bob.tap(Match::button("< Contacts"));
  bob.waitFor(Match::label("Alice Amber"), 60s);
  bob.picture("new-name-seen");

  // Tell a Friend's code is titled as what it is.
  alice.tap(Match::button("< Settings"));
  alice.tap(Match::text("Tell a Friend"));
  alice.tap(Match::button("Tell a Friend via QR Code"));
  Screen code = alice.waitUntil("the install code", [](const Screen& s) {
    return s.find(Match::label("Scan the QRCode above to install Tulvex"));
  });
  alice.picture("tell-a-friend-code");
  EXPECT_TRUE(code.find(Match::label("Tell a Friend"))) << code.text;
  EXPECT_FALSE(code.find(Match::label("My QR Code").evenCovered())) << code.text;

  // The intro pages: their title in the middle of the page.
  alice.tap(Match::button("< Settings"));
  alice.tap(Match::text("Help"));
  Shown title = alice.waitFor(Match::label("How to create your meeting").evenCovered());
  alice.picture("intro-page");
  EXPECT_NEAR(title.middleX(), 384, 2) << title.line;
}

}  // namespace
}  // namespace journey
