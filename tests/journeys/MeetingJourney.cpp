// A meeting: Alice makes one with Bob and Carol, starting now; it is joined
// at once on the MCU's room, its call page titled with the meeting's name
// and listing its participants. Bob is called to it by the pop-up, whose
// pictures carry names; his Join takes the Meetings badge away. The meeting
// is listed with today's date and exactly its participants, and joined
// again from the list. The registration line keeps clear of the detail
// bar's items and title.
#include <ctime>
#include <regex>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

const char kParticipants[] = "Participants: Bob Baker, Carol Cooper";

// A call clock ("mm:ss") on the screen.
bool showsClock(const Screen& s) {
  static const std::regex clock("text=\"[0-9]{2}:[0-9]{2}\"");
  for (const Shown* label : s.all(Match::kindOf("Label")))
    if (std::regex_search(label->facts, clock)) return true;
  return false;
}

// In the meeting's call (the MCU's room answered), its page titled with the
// meeting's name, listing who was asked to it, its clock running, the
// whiteboard and the documents at hand.
void inTheRoom(Person& p, const std::string& step) {
  p.seeUntil(step, "the room's page", [](const Screen& s, const displaytest::Pixels&) {
    return s.find(Match::button("End").evenCovered()) && !s.find(Match::label("Video call...").evenCovered()) &&
           s.find(Match::label("Quarterly review").evenCovered()) &&
           s.find(Match::label(kParticipants).evenCovered()) && showsClock(s) &&
           s.find(Match::button("Whiteboard").evenCovered()) && s.find(Match::button("Documents").evenCovered());
  }, 60s);
}

// The same, then hung up.
void inTheRoomThenEnd(Person& p, const std::string& step) {
  inTheRoom(p, step);
  // This call's end, not an earlier call's line.
  size_t before = p.output().size();
  p.tap(Match::button("End"));
  p.waitSaid("call ended (", 30s, before);
  p.waitGone(Match::button("End"), 30s);
}

TEST_F(Journey, Meeting) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  alice.tapTab("Meetings");
  alice.tap(Match::button("+"));
  alice.tap(Match::containing("text=\"Tulvex   ("));
  alice.tap(Match{"TableViewCell", "text=\"Bob Baker\""});
  alice.tap(Match{"TableViewCell", "text=\"Carol Cooper\""});
  alice.tap(Match::containing("placeholder=\"Topic\""));
  alice.type("Quarterly review");
  alice.picture("new-meeting");
  alice.tap(Match::button("Create"));
  inTheRoom(alice, "joined-on-create");

  // Bob is called to it: the pop-up's pictures carry the participants'
  // names; his Join puts him in the room, and the Meetings badge goes.
  bob.waitFor(Match::button("Join"), 60s);
  bob.seeUntil("popup", "the pop-up's names", [](const Screen& s, const displaytest::Pixels&) {
    return s.find(Match::label("Bob Baker").evenCovered()) && s.find(Match::label("Carol Cooper").evenCovered());
  });
  bob.tap(Match::button("Join"));
  inTheRoom(bob, "bob-in-the-room");
  bob.waitUntil("no Meetings badge", [](const Screen& s) {
    auto tabs = s.find(Match::containing("Meetings").evenCovered());
    return tabs && !tabs->has("Meetings (M)");
  }, 20s);
  size_t before = bob.output().size();
  bob.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s, before);
  before = alice.output().size();
  alice.tap(Match::button("End"));
  alice.waitSaid("call ended (", 30s, before);
  alice.waitGone(Match::button("End"), 30s);

  // Listed at today's date with exactly its two participants.
  Shown listed = alice.waitFor(Match{"TableViewCell", "text=\"Quarterly review\""}.evenCovered(), 30s);
  EXPECT_EQ(listed.fact("detail").value_or("").rfind(today(), 0), 0u) << listed.line;
  alice.tap(Match{"TableViewCell", "text=\"Quarterly review\""});
  Screen s = alice.waitUntil("the participants", [](const Screen& s) {
    return s.find(Match{"TableViewCell", "text=\"Carol Cooper\""}.evenCovered()) &&
           s.find(Match::button("Join by ID"));
  });
  alice.picture("listed");
  std::vector<std::string> people;
  for (const Shown* cell : s.all(Match{"TableViewCell", "detail=\""}.evenCovered()))
    if (cell->x >= 300) people.push_back(cell->fact("text").value_or("") + " " + cell->fact("detail").value_or(""));
  EXPECT_EQ(people, (std::vector<std::string>{"Bob Baker 0102", "Carol Cooper 0103"}));

  // The detail bar's items and title lie clear of the registration line
  // and its dot.
  std::vector<Shown> indicator;
  if (auto band = s.find(Match::containing("label=\"registration-status\"").evenCovered()))
    for (const Shown* part : s.inside(*band)) indicator.push_back(*part);
  for (const std::string item : {"Join by ID", "Join", "Guide", "Quarterly review"}) {
    auto shown = s.find(item == "Quarterly review" ? Match::label(item) : Match::button(item));
    ASSERT_TRUE(shown) << item;
    for (const Shown& part : indicator) EXPECT_FALSE(overlap(*shown, part)) << shown->line << " under " << part.line;
  }

  alice.tap(Match::button("Join"));
  inTheRoomThenEnd(alice, "joined-from-the-list");
}

}  // namespace
}  // namespace journey
