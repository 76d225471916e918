// A group room: Alice turns her chat with Bob into a room with Carol; both
// write in it; Bob finds it in his Chats list, leaves it for the list and
// opens it again from there, then deletes and leaves it. Push-to-talk in a
// room: Alice takes the floor and Bob hears who talks, then she lets go.
// The members of a room, three people at three windows: the maker's room
// icon, its name given, the admin marked in every window, a member leaving
// (asked first) seen by the others, and added back without her old
// messages counting as new.
// Colleagues coming and going: three see each other online; a push-to-talk
// member who quits is offline and out of the session for the others, and
// back online, not in the session, when he starts again.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

const Match kRoomTitle = Match::label("Group chat (3)").evenCovered();
const Match kRoomRow = Match::label("Alice Archer,Carol Cooper");

Match chatField() { return Match{"TextView", ""}.at(-1); }
// The option panel, opened by "+" when it is not already open (a tap on the
// field gives the keyboard, not the panel).
void openPanel(Person& p, const Match& slot) {
  if (!p.lookFor(slot, 1s)) p.tap(Match::button("+"));
}

// Alice's chat with Bob, with Carol added: a new room, Alice in it.
void makeRoom(Person& alice) {
  openChat(alice, "Bob Baker");
  alice.tap(Match{"Button", "image=\"user.png\""});
  alice.tap(Match::text("Add More Participants"));
  alice.tap(kCompanyGroup);
  alice.tap(Match::label("Carol Cooper"));
  alice.tap(Match::button("Done"));
  alice.waitFor(kRoomTitle, 30s);
}

void say(Person& p, const std::string& text) {
  p.tap(chatField());
  p.type(text);
  p.key("Return");
  p.waitFor(Match{"TextView", "text=\"" + text + "\""}.evenCovered());
}

// Bob opens the room from his Chats list. A room has a row there only from
// a line that arrives while the list is shown until the list is rebuilt,
// and it is rebuilt whenever the room's participants change (the list's
// rules): Alice writes again, as a person would, until Bob has it open.
void openFromChats(Person& alice, Person& bob, const std::string& line, const Match& roomRow = kRoomRow) {
  for (int attempt = 1;; ++attempt) {
    bob.tapTab("Chats");
    say(alice, line + (attempt > 1 ? " (" + std::to_string(attempt) + ")" : ""));
    if (attempt == 3) break;
    auto row = bob.lookFor(roomRow, 10s);
    if (!row) continue;
    bob.tapAt(row->middleX(), row->middleY());
    if (bob.lookFor(kRoomTitle, 10s)) return;
  }
  bob.tap(roomRow, 10s);
  bob.waitFor(kRoomTitle, 10s);
}

TEST_F(Journey, GroupRoom) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  makeRoom(alice);
  alice.picture("room-made");
  say(alice, "Hello room");
  waitRoomMessage(bob, "Alice Archer (0101)", "Hello room");
  // The server took it: no longer "Sending...".
  alice.waitFor(Match::label("Sent").evenCovered(), 30s);
  openFromChats(alice, bob, "Is everyone here?");
  bob.picture("room-opened-from-chats");
  bob.waitFor(Match{"TextView", "text=\"Hello room\""}.evenCovered());
  say(bob, "Hi both");
  alice.waitFor(Match{"TextView", "text=\"Hi both\""}.evenCovered(), 30s);
  alice.picture("room-both-wrote");

  // Back to the list (rebuilt as it appears: no room), and into the room
  // again from the row Alice's next line brings.
  bob.tap(Match::containing("title=\"< Chats"));
  bob.waitFor(Match{"NavigationBar", ""}.evenCovered());
  bob.picture("room-left-for-the-list");
  openFromChats(alice, bob, "Still there?");
  bob.waitFor(Match::containing("text=\"Still there?").evenCovered());
  bob.picture("room-reopened");

  // Deleted and left: gone from Bob's list.
  bob.tap(Match{"Button", "image=\"group.png\""});
  bob.tap(Match::button("Delete and Leave"));
  bob.waitGone(kRoomRow.evenCovered(), 30s);
  bob.picture("room-deleted");
}

TEST_F(Journey, PushToTalk) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  makeRoom(alice);
  say(alice, "Talk?");
  waitRoomMessage(bob, "Alice Archer (0101)", "Talk?");
  openFromChats(alice, bob, "Push to talk now");

  // Alice starts the room's push-to-talk; Bob joins from the room's bar.
  // The room's slots each have a column of their own.
  const Match ptt{"Button", "image=\"chat_ptt.png\""}, info{"Button", "image=\"chat_info.png\""};
  openPanel(alice, ptt);
  Screen slots = alice.waitUntil("the room's slots", [&](const Screen& s) { return s.find(ptt) && s.find(info); });
  EXPECT_FALSE(overlap(*slots.find(ptt), *slots.find(info))) << slots.find(ptt)->line << " on " << slots.find(info)->line;
  alice.tap(ptt);
  Shown talk = alice.waitFor(Match::button("Hold to talk"), 30s);
  alice.picture("push-to-talk");
  bob.tap(Match{"Button", "tag=302"}, 30s);
  bob.waitFor(Match::button("Hold to talk"), 30s);

  // Alice holds the button: she has the floor and Bob sees her talking.
  alice.hold(Match::button("Hold to talk"));
  bob.waitFor(Match::containing(" is talking....").evenCovered(), 30s);
  alice.picture("floor-taken");
  bob.picture("alice-talking");
  alice.release();
  bob.waitGone(Match::containing(" is talking....").evenCovered(), 30s);
  bob.picture("floor-released");
  (void)talk;
}

// Bob opens the room `row` names from his Chats list (see openFromChats).
void openRowFromChats(Person& writer, Person& p, const Match& row, const Match& title, const std::string& line) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    p.tapTab("Chats");
    say(writer, line + (attempt > 1 ? " (" + std::to_string(attempt) + ")" : ""));
    auto found = p.lookFor(row, 10s);
    if (!found) continue;
    p.tapAt(found->middleX(), found->middleY());
    if (p.lookFor(title, 10s)) return;
  }
  p.fail("the room never opened from the Chats list");
}

TEST_F(Journey, GroupRoomMembers) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  Person& carol = person("carol", "carol");
  makeRoom(alice);
  // The maker sees a room's icon at once, not a person's.
  alice.waitFor(Match{"Button", "image=\"group.png\""});
  EXPECT_FALSE(alice.screen().find(Match{"Button", "image=\"user.png\""})) << "a person's icon in a room";
  say(alice, "Agenda first");
  waitRoomMessage(bob, "Alice Archer (0101)", "Agenda first");
  waitRoomMessage(carol, "Alice Archer (0101)", "Agenda first");

  // Its name: the alert's field takes the typing at once, and the row
  // keeps saying what it holds.
  alice.tap(Match{"Button", "image=\"group.png\""});
  alice.tap(Match::containing("text=\"Group name: Not set\""));
  alice.waitFor(Match::kindOf("AlertView"));
  alice.type("Sales Team");
  alice.tap(Match::button("Change"));
  alice.waitFor(Match::containing("text=\"Group name: Sales Team\""), 30s);
  alice.picture("named");
  alice.tap(Match::containing("title=\"< "));
  const Match named = Match::label("Sales Team (3)").evenCovered();
  alice.waitFor(named, 30s);

  // Bob finds it by its name; every member's window marks the admin.
  openRowFromChats(alice, bob, Match::label("Sales Team"), named, "Who is in?");
  bob.tap(Match{"Button", "image=\"group.png\""});
  bob.waitFor(Match::containing("Alice Archer (Group admin)"), 30s);
  bob.picture("admin-marked");

  // Carol leaves: asked first, then gone from her list.
  openRowFromChats(alice, carol, Match::label("Sales Team"), named, "Carol?");
  carol.tap(Match{"Button", "image=\"group.png\""});
  carol.tap(Match::button("Delete and Leave"));
  Shown ask = carol.waitFor(Match::kindOf("AlertView"));
  carol.picture("asked-before-leaving");
  EXPECT_EQ(ask.fact("title"), "Delete and Leave") << ask.line;
  carol.tap(Match::button("Leave").within(ask));
  carol.waitGone(Match::label("Sales Team"), 30s);

  // The others see her go: the room's line, and two members left.
  alice.waitFor(Match::containing("Carol Cooper has just left this group").evenCovered(), 30s);
  alice.waitFor(Match::label("Sales Team (2)").evenCovered(), 30s);
  alice.picture("carol-left");
  Shown bobsPage = bob.waitFor(Match::containing("Group Participants (2)"), 30s);
  bob.picture("bob-sees-two");
  (void)bobsPage;

  // Bob adds her back from the room's page; its back button follows.
  bob.tap(Match::text("Add More Participants"));
  bob.tap(kCompanyGroup);
  bob.tap(Match::label("Carol Cooper"));
  bob.tap(Match::button("Done"));
  bob.waitFor(Match::containing("title=\"< Sales Team (3)\""), 30s);
  bob.picture("carol-added-back");

  // Carol has the room again; what she had before is not new to her.
  carol.tapTab("Chats");
  carol.waitFor(Match::label("Sales Team"), 60s);
  Screen list = carol.screen();
  EXPECT_FALSE(list.find(Match::containing("title=\"Chats (").evenCovered())) << list.text;
  carol.picture("back-in-the-room");
}

const std::string kOnline = "contact_status_online.png";
const std::string kOffline = "contact_status_invisible.png";

// The presence icon of `name`'s row in the contact list on screen; "" when
// the row is not shown.
std::string statusIconOf(const Screen& s, const std::string& name) {
  for (const Shown* row : s.all(Match{"SubCell", ""}.evenCovered())) {
    auto inner = s.inside(*row);
    bool named = std::any_of(inner.begin(), inner.end(),
                             [&](const Shown* v) { return v->kind == "Label" && v->fact("text") == name; });
    if (!named) continue;
    for (const Shown* v : inner)
      if (auto image = v->fact("image"); image && image->rfind("contact_status_", 0) == 0) return *image;
    return "no icon";
  }
  return "";
}

// The company group of the Contacts tab, until every one of `names` shows `icon`.
void seeStatuses(Person& p, const std::vector<std::string>& names, const std::string& icon, const std::string& step) {
  p.tapTab("Contacts");
  for (int i = 0; i < 3 && p.screen().find(Match::containing("title=\"< ")); ++i)
    p.tap(Match::containing("title=\"< "));
  if (!p.lookFor(Match::label(names.front()), 2s)) p.tap(kCompanyGroup);
  p.seeUntil(step, "the presence icons", [&](const Screen& s, const displaytest::Pixels&) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return statusIconOf(s, n) == icon; });
  }, 30s);
}

// Whether the push-to-talk screen on display lists `name` among the members.
bool listsMember(const Screen& s, const std::string& name) {
  for (const Shown* cell : s.all(Match{"CellPTT", ""}.evenCovered()))
    for (const Shown* v : s.inside(*cell))
      if ((v->kind == "Label" || v->kind == "ScrollingLabel") && v->fact("text") == name) return true;
  return false;
}

TEST_F(Journey, ColleaguesComeAndGo) {
  Person& alice = person("alice", "alice");
  Person* bob = &person("bob", "bob");
  Person& carol = person("carol", "carol");
  seeStatuses(alice, {"Bob Baker", "Carol Cooper"}, kOnline, "colleagues-online");
  seeStatuses(*bob, {"Alice Archer", "Carol Cooper"}, kOnline, "colleagues-online");
  seeStatuses(carol, {"Alice Archer", "Bob Baker"}, kOnline, "colleagues-online");

  // Push-to-talk in Alice's room with both; Bob joins, then both put the
  // screen away: the bar still counts them in.
  makeRoom(alice);
  say(alice, "Talk?");
  waitRoomMessage(*bob, "Alice Archer (0101)", "Talk?");
  openFromChats(alice, *bob, "Push to talk now");
  openPanel(alice, Match{"Button", "image=\"chat_ptt.png\""});
  alice.tap(Match{"Button", "image=\"chat_ptt.png\""});
  alice.waitFor(Match::button("Hold to talk"), 30s);
  bob->tap(Match{"Button", "tag=302"}, 30s);
  bob->waitFor(Match::button("Hold to talk"), 30s);
  bob->tap(Match::button("Hide"));
  alice.tap(Match::button("Hide"));
  alice.waitFor(Match::button("2 people in the session"), 30s);
  alice.picture("hidden-still-in-the-session");

  // Bob's client quits: he leaves the session and shows offline.
  bob->quit();
  alice.waitFor(Match::button("1 people in the session"), 30s);
  alice.picture("bob-left-the-session");
  seeStatuses(carol, {"Bob Baker"}, kOffline, "bob-offline");

  // He starts again: online, and his room offers to join.
  bob = &restart(*bob);
  seeStatuses(carol, {"Bob Baker"}, kOnline, "bob-back-online");
  openFromChats(alice, *bob, "Welcome back");
  bob->waitFor(Match::button("Tap to join Push To Talk"), 30s);
  bob->picture("room-offers-to-join");

  // Carol joins: the session has Alice and Carol, not the Bob who quit.
  openFromChats(alice, carol, "Carol, join us", Match::label("Alice Archer,Bob Baker"));
  carol.tap(Match{"Button", "tag=302"}, 30s);
  carol.waitFor(Match::button("Hold to talk"), 30s);
  carol.seeUntil("members", "Alice in the session and Bob not", [](const Screen& s, const displaytest::Pixels&) {
    return listsMember(s, "Alice Archer") && !listsMember(s, "Bob Baker");
  }, 30s);
}

}  // namespace
}  // namespace journey
