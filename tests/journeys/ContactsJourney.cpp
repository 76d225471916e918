// Contacts: a colleague found in the service's directory and added to the
// personal group "My Contacts", where the list and the Grid show her; Bob made a voice-call
// favourite from his card, which then says so, and called from the
// Favorites list by that kind; the call's Recents row in edit mode, clear of
// its Delete, and the same call on the Dial Pad under the same name. A phone
// contact added, found by search, deleted, and still gone after a restart.
#include <algorithm>
#include <string>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

// Contacts, back at the list, on the segment at `index` (0 Favorites, 1
// Tulvex, 2 All).
void contactsSegment(Person& p, int index) {
  p.tapTab("Contacts");
  for (int i = 0; i < 3 && p.screen().find(Match::containing("title=\"< ")); ++i)
    p.tap(Match::containing("title=\"< "));
  Shown segments = p.waitFor(Match::kindOf("SegmentedControl"));
  p.tapAt(segments.x + segments.width * (2 * index + 1) / 6, segments.middleY());
}

TEST_F(Journey, Contacts) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  alice.tapTab("Contacts");
  alice.tap(Match::button("+"));
  alice.tap(Match::label("Add Tulvex Friend"));
  alice.tap(Match::containing("placeholder=\"Tulvex Id/Name...\""));
  alice.type("0103");
  alice.key("Return");
  Shown row = alice.waitFor(Match{"ContactFilterCell", "name=\"Carol Cooper\""}, 30s);
  alice.picture("found");
  // Carol is a colleague, not yet one of Alice's own contacts: Add, into
  // the group the picker offers first, "My Contacts".
  alice.tap(Match::button("Add").within(row));
  alice.waitFor(Match::kindOf("PickerView"));
  alice.picture("group-picker");
  alice.tap(Match::button("Done"));
  alice.waitGone(Match{"ContactFilterCell", ""}, 30s);
  // Her personal group lists her, and so does the Grid.
  contactsSegment(alice, 1);
  alice.waitFor(Match::containing("My Contacts   (1)"), 30s);
  alice.waitFor(Match::label("Carol Cooper"), 30s);
  alice.picture("in-her-group");

  // Bob as a voice-call favourite, from his card.
  openCard(alice, "Bob Baker");
  alice.picture("card");
  alice.tap(Match::button("Add to Favorites"));
  alice.tap(Match::button("Voice call"));
  Shown done = alice.waitFor(Match::kindOf("AlertView"));
  EXPECT_EQ(done.fact("message"), "The favorite has been added successfully!") << done.line;
  alice.tap(Match::button("OK").within(done));
  alice.waitFor(Match::button("In Favorites"));
  alice.picture("card-in-favorites");

  // A tap on the favourite calls Bob by voice.
  contactsSegment(alice, 0);
  Shown favourite = alice.waitFor(Match{"FavoriteCell", ""}.evenCovered(), 30s);
  alice.picture("favorites");
  EXPECT_TRUE(alice.screen().find(Match::containing("image=\"type_audio").within(favourite).evenCovered()))
      << "the row shows its kind";
  alice.tapAt(favourite.middleX(), favourite.middleY());
  answer(bob);
  waitCallState(alice, "In Call");
  alice.tap(Match::button("End"));
  alice.waitSaid("call ended (");
  alice.waitGone(Match::button("End"));

  // Recents in edit mode: each row's name and time stay whole and clear of
  // its Delete, and the row's (i) steps aside.
  alice.tapTab("Recents");
  alice.waitFor(Match{"RecentCell", ""}, 30s);
  alice.tap(Match::button("Clear"));
  alice.tap(Match::button("Edit"));
  Shown recent = alice.waitFor(Match{"RecentCell", ""}.evenCovered());
  alice.tapAt(recent.x + 20, recent.middleY());  // the row's delete control
  auto [edited, pixels] = alice.seeUntil("recents-edit", "the row's Delete", [&](const Screen& s, const displaytest::Pixels&) {
    return s.find(Match{"RecentCell", ""}.evenCovered()).has_value();
  });
  auto cell = edited.find(Match{"RecentCell", ""}.evenCovered());
  ASSERT_TRUE(cell);
  const int deleteLeft = cell->x + cell->width - int(82 * edited.scale);
  for (const Shown* v : edited.inside(*cell)) {
    EXPECT_NE(v->kind, "Button") << "the (i) shows while editing: " << v->line;
    if (v->kind == "Label" || v->kind == "ScrollingLabel") {
      EXPECT_LE(v->x + v->width, deleteLeft) << "under Delete: " << v->line;
    }
    // Room for "Bob Baker (1)" whole, not a few letters scrolling by.
    if (v->kind == "ScrollingLabel") {
      EXPECT_GE(v->width, int(120 * edited.scale)) << v->line;
    }
  }
  (void)pixels;
  alice.tap(Match::button("Finish"));

  // The Dial Pad lists the same call on its own (no count, the date and the
  // 24-hour time), under the same name and with the same icon.
  // The name and status icon of the first call row on screen.
  auto firstRow = [&](const std::string& what) {
    Screen s = alice.waitUntil(what, [](const Screen& s) { return s.find(Match{"RecentCell", ""}.evenCovered()); });
    std::pair<std::string, std::string> shown;
    for (const Shown* v : s.inside(*s.find(Match{"RecentCell", ""}.evenCovered()))) {
      if (v->kind == "ScrollingLabel") shown.first = v->fact("text").value_or("");
      if (v->kind == "ImageView") shown.second = v->fact("image").value_or("");
    }
    return shown;
  };
  auto [recentsName, recentsIcon] = firstRow("the Recents row");
  EXPECT_EQ(recentsName, "Bob Baker (1)");
  alice.tapTab("Dial Pad");
  auto [padName, padIcon] = firstRow("the Dial Pad's row");
  alice.picture("dial-pad");
  EXPECT_EQ(padName, "Bob Baker");
  EXPECT_EQ(padIcon, recentsIcon);
  EXPECT_EQ(padIcon, "call_outgoing");

  // The Grid shows Carol, Alice's own contact now.
  contactsSegment(alice, 1);
  alice.tap(Match::button("Grid"));
  alice.waitFor(Match{"CellCollectionCell", ""}.evenCovered(), 30s);
  alice.waitFor(Match::containing("text=\"Carol Cooper\"").evenCovered(), 30s);
  alice.picture("in-the-grid");
}

TEST_F(Journey, PhoneContacts) {
  Person* alice = &person("alice", "alice");
  contactsSegment(*alice, 2);
  alice->tap(Match::button("+"));
  alice->tap(Match::button("Add Phone Contact"));
  alice->tap(Match::containing("placeholder=\"First\""));
  alice->type("Dave");
  alice->tap(Match::containing("placeholder=\"Last\""));
  alice->type("Dunn");
  alice->tap(Match::containing("placeholder=\"Phone\""));
  alice->type("5550100");
  alice->tap(Match::button("Done"));

  // Found by his name and by his number, in every contact.
  contactsSegment(*alice, 2);
  alice->waitFor(Match::label("Dave Dunn").evenCovered(), 30s);
  for (const char* keyword : {"dave", "555"}) {
    SCOPED_TRACE(keyword);
    if (!alice->screen().find(Match{"SearchBar", ""}.evenCovered())) alice->tap(Match{"Button", "tag=300"});
    alice->tap(Match{"TextField", ""}.within(alice->waitFor(Match{"SearchBar", ""}.evenCovered())));
    alice->key("BackSpace", 6);
    alice->type(keyword);
    alice->waitFor(Match::label("Dave Dunn").evenCovered(), 20s);
    alice->waitFor(Match::containing("Your search result comprises of 1 friends").evenCovered());
    alice->picture(std::string("found-by-") + keyword);
  }
  // The user herself is never a search result.
  alice->tap(Match{"TextField", ""}.within(alice->waitFor(Match{"SearchBar", ""}.evenCovered())));
  alice->key("BackSpace", 6);
  alice->type("archer");
  alice->waitFor(Match{"TextField", "text=\"archer\""}.evenCovered());
  alice->waitFor(Match::containing("Your search result comprises of 0 friends").evenCovered());
  alice->picture("not-herself");
  EXPECT_FALSE(alice->screen().find(Match::label("Alice Archer").evenCovered()));
  alice->tap(Match::button("Cancel"));

  // Select, tick Dave, Action, Delete, Yes: gone.
  alice->tap(Match::button("Select"));
  alice->tap(Match::label("Dave Dunn"));  // a row's tap ticks it now
  alice->tap(Match::button("Action"));
  alice->tap(Match::label("Delete"));
  Shown sure = alice->waitFor(Match::kindOf("AlertView"));
  alice->tap(Match::button("Yes").within(sure));
  alice->waitGone(Match::label("Dave Dunn").evenCovered(), 30s);
  alice->picture("deleted");

  // Still gone after a restart.
  alice = &restart(*alice);
  contactsSegment(*alice, 2);
  alice->waitFor(Match::kindOf("SegmentedControl"));
  alice->picture("after-restart");
  EXPECT_FALSE(alice->lookFor(Match::label("Dave Dunn").evenCovered(), 5s)) << "Dave came back";
}

}  // namespace
}  // namespace journey
