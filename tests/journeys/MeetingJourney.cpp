// A meeting: Alice makes one with Bob and Carol, starting now; it is joined
// at once on the MCU's room, then listed with today's date and exactly its
// participants, and joined again from the list. The registration line
// keeps clear of the detail bar's items and title.
#include <ctime>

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

// In the meeting's call (the MCU's room answered), then hung up.
void inTheRoomThenEnd(Person& p, const std::string& step) {
  p.waitUntil("the room answered", [](const Screen& s) {
    return s.find(Match::button("End").evenCovered()) && !s.find(Match::label("Video call...").evenCovered());
  }, 60s);
  p.picture(step);
  // This call's end, not an earlier call's line.
  size_t before = p.output().size();
  p.tap(Match::button("End"));
  p.waitSaid("call ended (", 30s, before);
  p.waitGone(Match::button("End"), 30s);
}

TEST_F(Journey, Meeting) {
  Person& alice = person("alice", "alice");
  alice.tapTab("Meetings");
  alice.tap(Match::button("+"));
  alice.tap(Match::containing("text=\"Tulvex   ("));
  alice.tap(Match{"TableViewCell", "text=\"Bob Baker\""});
  alice.tap(Match{"TableViewCell", "text=\"Carol Cooper\""});
  alice.tap(Match::containing("placeholder=\"Topic\""));
  alice.type("Quarterly review");
  alice.picture("new-meeting");
  alice.tap(Match::button("Create"));
  inTheRoomThenEnd(alice, "joined-on-create");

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
