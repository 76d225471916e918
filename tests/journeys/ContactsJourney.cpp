// Contacts: looking for a colleague in the service's directory and adding
// her (the group picker shows its groups; the service already counts a
// colleague among the friends), then her card, made a favourite and found
// under Favorites.
#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

TEST_F(Journey, Contacts) {
  Person& alice = person("alice", "alice");
  alice.tapTab("Contacts");
  alice.tap(Match::button("+"));
  alice.tap(Match::label("Add Tulvex Friend"));
  alice.tap(Match::containing("placeholder=\"Tulvex Id/Name...\""));
  alice.type("0103");
  alice.key("Return");
  Shown row = alice.waitFor(Match{"ContactFilterCell", "name=\"Carol Cooper\""}, 30s);
  alice.picture("found");
  alice.tap(Match::button("Add").within(row));
  Shown picker = alice.waitFor(Match::kindOf("PickerView"));
  displaytest::Pixels shown = alice.picture("group-picker");
  // The picker's rows say which group: not blank.
  EXPECT_GT(coloursIn(shown, picker.x, picker.y, picker.width, picker.height), 8u) << "the group picker is blank";
  alice.tap(Match::button("Done"));
  Shown answer = alice.waitFor(Match::kindOf("AlertView"), 30s);
  alice.picture("added");
  EXPECT_EQ(answer.fact("message"), "Contact is exist!") << answer.line;
  alice.tap(Match::button("OK").within(answer));
  alice.tap(Match::containing("title=\"< Contacts\""));

  openCard(alice, "Carol Cooper");
  alice.picture("card");
  alice.tap(Match::button("Add to Favorites"));
  Shown done = alice.waitFor(Match::kindOf("AlertView"));
  EXPECT_EQ(done.fact("message"), "The favorite has been added successfully!") << done.line;
  alice.tap(Match::button("OK").within(done));
  alice.tap(Match::containing("title=\"< Contacts\""));
  Shown segments = alice.waitFor(Match::kindOf("SegmentedControl"));
  // "Favorites" is the first of the three segments.
  alice.tapAt(segments.x + segments.width / 6, segments.middleY());
  alice.waitFor(Match::containing("Carol Cooper").evenCovered(), 30s);
  alice.picture("favorites");
}

}  // namespace
}  // namespace journey
