// A meeting: Alice, who has no personal contacts, finds no recent
// participants (and is told where they come from) and is offered the
// directory's people by Quick Meeting; she makes a meeting with Bob and
// Carol, starting now; it is joined at once on the MCU's room, its call page
// titled with the meeting's name and listing who is in it. Bob is called
// to it by the pop-up, whose pictures carry names; his Join takes the
// Meetings badge away. The meeting is listed with today's date and exactly its
// participants, and joined again from the list. The registration line keeps
// clear of the detail bar's items and title. Deleted while it goes on, the
// meeting is cancelled and kept in the history, whose detail is the form to
// make it again: edited there, it is made again under its new topic and joined.
#include <ctime>
#include <functional>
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

// A picker's local "YYYY-MM-DD HH:MM" moved on by whole days, and its hour
// wheel by `hours` rows (the hour turns round without changing the day).
std::string turned(const std::string& shown, int days, int hours) {
  std::tm t{};
  if (!strptime(shown.c_str(), "%Y-%m-%d %H:%M", &t)) return "unreadable: " + shown;
  t.tm_mday += days;
  t.tm_hour = (t.tm_hour + hours) % 24;
  t.tm_isdst = -1;
  std::time_t at = std::mktime(&t);
  std::tm local{};
  localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

const char kAliceAlone[] = "Participants: Alice Archer";
const char kAliceAndBob[] = "Participants: Alice Archer, Bob Baker";

// A call clock ("mm:ss") on the screen.
bool showsClock(const Screen& s) {
  static const std::regex clock("text=\"[0-9]{2}:[0-9]{2}\"");
  for (const Shown* label : s.all(Match::kindOf("Label")))
    if (std::regex_search(label->facts, clock)) return true;
  return false;
}

// In the meeting's call (the MCU's room answered), its page titled with the
// meeting's name, listing who is in it, its clock running, the whiteboard
// and the documents at hand.
void inTheRoom(Person& p, const std::string& step, const std::string& participants = kAliceAlone,
               const std::string& topic = "Quarterly review") {
  p.seeUntil(step, "the room's page", [&](const Screen& s, const displaytest::Pixels&) {
    return s.find(Match::button("End").evenCovered()) && !s.find(Match::label("Video call...").evenCovered()) &&
           s.find(Match::label(topic).evenCovered()) &&
           s.find(Match::label(participants).evenCovered()) && showsClock(s) &&
           s.find(Match::button("Whiteboard").evenCovered()) && s.find(Match::button("Documents").evenCovered());
  }, 60s);
}

// The same, then hung up.
void inTheRoomThenEnd(Person& p, const std::string& step, const std::string& topic = "Quarterly review") {
  inTheRoom(p, step, kAliceAlone, topic);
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

  // No meeting made on this device yet: the alert says where the rows
  // would come from.
  alice.tap(Match::button("Recent Participants"));
  alice.waitFor(Match::containing("title=\"No recent participants\" message=\"The participants of the meetings"));
  alice.picture("no-recent-participants");
  alice.tap(Match::button("OK"));

  // Quick Meeting, with no personal contacts: the directory's people, and
  // the bar clear of the registration line.
  alice.tap(Match::button("Quick Meeting"));
  // Everyone of the directory but Alice: Bob, Carol and their six
  // colleagues of the departments.
  Screen quick = alice.waitUntil("people offered", [](const Screen& s) {
    return s.all(Match::kindOf("CollectionViewCell").evenCovered()).size() == 8;
  });
  alice.tap(Match::kindOf("CollectionViewCell"));
  alice.waitFor(Match::label("1 contacts selected"));
  quick = alice.screen();
  alice.picture("quick-meeting");
  // The one picked is named, and is someone of the directory.
  bool named = false;
  for (const char* name : {"Bob Baker", "Carol Cooper", "Dan Dalton", "Erin Evans", "Ivy Irwin", "Frank Fischer",
                           "Grace Green", "Henry Hill"})
    named |= quick.find(Match{"Label", std::string("text=\"") + name + "\""}).has_value();
  EXPECT_TRUE(named) << quick.text;
  if (auto line = quick.find(Match::containing("label=\"registration-status-text\"").evenCovered()))
    for (const std::string item : {"Cancel", "Call"}) {
      auto button = quick.find(Match::button(item));
      ASSERT_TRUE(button) << item;
      EXPECT_FALSE(overlap(*button, *line)) << button->line << " under " << line->line;
      EXPECT_TRUE(button->middleY() > line->y && button->middleY() < line->y + line->height)
          << button->line << ": the bar lies in the line's band, not half under it";
    }
  alice.tap(Match::button("Cancel"));
  alice.waitGone(Match::button("Call"));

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
  inTheRoom(bob, "bob-in-the-room", kAliceAndBob);
  inTheRoom(alice, "alice-with-bob", kAliceAndBob);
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

  // Deleted while it goes on: cancelled on the server, it moves to the
  // history, whose detail is the form that makes it again.
  alice.waitFor(Match{"TableViewCell", "text=\"Quarterly review\""}, 30s);
  alice.tap(Match::button("Edit"));
  Shown row = alice.waitFor(Match{"TableViewCell", "text=\"Quarterly review\""});
  alice.tapAt(row.x + 20, row.middleY());  // the row's delete control
  alice.tapAt(row.x + row.width - 40, row.middleY());  // its Delete
  alice.waitUntil("the meeting in the history, its form ready", [](const Screen& s) {
    auto cell = s.find(Match{"TableViewCell", "text=\"Quarterly review\""});
    auto header = s.find(Match{"TableViewHeaderFooterView", "text=\"History\""});
    return cell && header && cell->y > header->y && s.find(Match::button("Create")) &&
           s.find(Match{"TextField", "text=\"Quarterly review\""});
  }, 30s);
  alice.picture("cancelled-in-history");
  alice.tap(Match::button("Done"));

  // Edited there and made again: joined, and listed under its new topic.
  alice.tap(Match{"TextField", "text=\"Quarterly review\""});
  alice.key("End");
  alice.type(" II");
  alice.tap(Match::button("Create"));
  // The page is titled with the meeting's new name.
  inTheRoomThenEnd(alice, "made-again", "Quarterly review II");
  Shown again = alice.waitFor(Match{"TableViewCell", "text=\"Quarterly review II\""}, 30s);
  alice.picture("listed-again");
  EXPECT_EQ(again.fact("detail").value_or("").rfind(today(), 0), 0u) << again.line;
}

// The meeting `topic` listed under Upcoming, its detail starting with `day`.
std::function<bool(const Screen&)> underUpcoming(const std::string& topic, const std::string& day) {
  return [topic, day](const Screen& s) {
    auto cell = s.find(Match{"TableViewCell", "text=\"" + topic + "\""});
    auto header = s.find(Match{"TableViewHeaderFooterView", "text=\"Upcoming\""});
    auto history = s.find(Match{"TableViewHeaderFooterView", "text=\"History\""});
    return cell && header && cell->y > header->y && (!history || cell->y < history->y) &&
           cell->fact("detail").value_or("").rfind(day, 0) == 0;
  };
}

// A meeting planned for tomorrow on the New Meeting form: the Starts picker
// opens at the present in local time; its day wheel is turned a row by a
// drag and its hour wheel two rows by the mouse wheel; Done puts that time
// on the form, and once made the meeting waits under Upcoming at that day.
// Bob, invited and running meanwhile, is not told of a conference now nor
// taken to Meetings: he finds it under his Upcoming after a Refresh.
TEST_F(Journey, MeetingPlannedForTomorrow) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  alice.tapTab("Meetings");
  alice.tap(Match::button("+"));
  alice.tap(Match::containing("text=\"Tulvex   ("));
  alice.tap(Match{"TableViewCell", "text=\"Bob Baker\""});
  alice.tap(Match::containing("placeholder=\"Topic\""));
  alice.type("Planning");
  alice.tap(Match::button("Starts"));
  Shown picker = alice.waitFor(Match::kindOf("DatePicker"));
  const std::string opened = picker.fact("date").value_or("");
  ASSERT_EQ(opened.rfind(today(), 0), 0u) << "the present, in local time: " << picker.line;
  alice.picture("starts-picker");

  // The day wheel (the picker's left half) dragged up by a row: tomorrow.
  const int row = int(36 * alice.screen().scale);
  const int dayX = picker.x + picker.width / 4, middle = picker.middleY();
  alice.turn({dayX, middle + row}, {dayX, middle});
  const std::string tomorrow = turned(opened, 1, 0);
  alice.waitFor(Match{"DatePicker", "date=\"" + tomorrow + "\""});
  // The hour wheel (the third quarter) two notches on.
  alice.wheel(picker.x + picker.width * 5 / 8, middle, 2);
  const std::string planned = turned(opened, 1, 2);
  alice.waitFor(Match{"DatePicker", "date=\"" + planned + "\""});
  alice.picture("turned-to-tomorrow");
  alice.tap(Match::button("Done"));
  alice.waitFor(Match::label(planned));
  alice.picture("form-planned");

  alice.tap(Match::button("Create"));
  alice.waitUntil("the meeting under Upcoming", underUpcoming("Planning", planned.substr(0, 10)), 30s);
  alice.picture("upcoming");

  // The service had the meeting before Alice's list did: a push would have
  // reached Bob by now.
  const Screen bobs = bob.screen();
  EXPECT_FALSE(bobs.find(Match{"Banner", "title=\"You have a conference now.\""}.evenCovered()))
      << "Bob told of a conference now for a meeting tomorrow";
  EXPECT_FALSE(bobs.find(Match::button("Refresh"))) << "Bob taken to Meetings";
  bob.picture("not-told-of-planned-meeting");
  bob.tapTab("Meetings");
  bob.tap(Match::button("Refresh"));
  bob.waitUntil("the meeting under Bob's Upcoming", underUpcoming("Planning", planned.substr(0, 10)), 30s);
  bob.picture("invitee-upcoming");
}

}  // namespace
}  // namespace journey
