// A team at three windows. The room's admin kicks a member: she leaves the
// room's page and is offered again by Add More Participants, and picked
// there she is back; kicked while her client is not running, she is told
// when it starts, and picked back she is in the room at once; picked back
// while her client is not running, she reads on her return what was said
// since. A push-to-talk session that ended leaves one "ended"
// line, and a member whose client starts again finds no second one.
// One-to-one messages turn "Seen" at the sender when read, also one the
// registrar kept for a member whose client was not running, and that one
// shows the same time at both ends however late it arrived. A contact card
// sent in a chat opens its person's screen, and the person is added to the
// address book from there. A scheduled message whose time came too close
// is refused and the typed text stays.
#include <chrono>
#include <ctime>
#include <regex>
#include <string>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"
#include "tests/support/WaitFor.h"

namespace journey {
namespace {

const Match kRoomTitle = Match::label("Group chat (3)").evenCovered();
const std::string kEnded = "Push to talk session ended.";

Match chatField() { return Match{"TextView", ""}.at(-1); }

void say(Person& p, const std::string& text) {
  p.tap(chatField());
  p.type(text);
  p.key("Return");
  p.waitFor(Match{"TextView", "text=\"" + text + "\""}.evenCovered());
}

// Alice's chat with Bob, with Carol added: a new room, Alice its admin.
void makeRoom(Person& alice) {
  openChat(alice, "Bob Baker");
  alice.tap(Match{"Button", "image=\"user.png\""});
  alice.tap(Match::text("Add More Participants"));
  alice.tap(kCompanyGroup);
  alice.tap(Match::label("Carol Cooper"));
  alice.tap(Match::button("Done"));
  alice.waitFor(kRoomTitle, 30s);
}

// The bubble holding `text`.
std::optional<Shown> bubbleOf(const Screen& s, const std::string& text) {
  for (const Shown* b : s.all(Match{"BaloonCell", ""}.evenCovered()))
    if (s.find(Match{"TextView", "text=\"" + text + "\""}.within(*b).evenCovered())) return *b;
  return std::nullopt;
}

auto bubbleSays(const std::string& text, const std::string& label) {
  return [text, label](const Screen& s) {
    auto b = bubbleOf(s, text);
    return b && s.find(Match::label(label).within(*b).evenCovered()).has_value();
  };
}

// The time the bubble of `text` shows ("6:04 PM"); empty when none.
std::string bubbleTime(const Screen& s, const std::string& text) {
  static const std::regex clock(R"(^\d{1,2}:\d{2}( ?[AaPp][Mm])?$)");
  auto b = bubbleOf(s, text);
  if (!b) return {};
  for (const Shown* v : s.inside(*b))
    if (auto t = v->fact("text"); v->kind == "Label" && t && std::regex_match(*t, clock)) return *t;
  return {};
}

// How many room lines say `line` on the chat shown.
size_t linesSaying(const Screen& s, const std::string& line) {
  return s.all(Match{"", "text=\"" + line + "\""}.evenCovered()).size();
}

int minuteNow() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour * 60 + local.tm_min;
}

// Until the clock's minute is `minutes` past `from` (within three minutes).
void waitMinutes(int from, int minutes) {
  testsupport::waitFor([&] {
    int past = (minuteNow() - from + 1440) % 1440;
    return past >= minutes && past < 720;
  }, std::chrono::seconds(185), 200ms);
}

// The room's page of the room on screen.
void openRoomPage(Person& p) {
  p.tap(Match{"Button", "image=\"group.png\""});
  p.waitFor(Match::containing("Group Participants ("), 30s);
}

}  // namespace

TEST_F(Journey, RoomKickAndInviteBack) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  Person& carol = person("carol", "carol");
  makeRoom(alice);
  say(alice, "Plans for Friday");
  waitRoomMessage(bob, "Alice Archer (0101)", "Plans for Friday");
  waitRoomMessage(carol, "Alice Archer (0101)", "Plans for Friday");

  // Alice, the admin, kicks Carol: she is told, and gone from Alice's page,
  // also after it is opened again.
  openRoomPage(alice);
  alice.waitFor(Match::containing("Group Participants (3)"));
  alice.tap(Match::containing("Carol Cooper"));
  alice.tap(Match::button("Kick user"));
  alice.waitFor(Match::containing("Group Participants (2)"), 30s);
  EXPECT_FALSE(alice.screen().find(Match::containing("Carol Cooper").evenCovered())) << alice.screen().text;
  alice.picture("carol-kicked");
  // The room's own line, under the room's name.
  carol.waitSaid(": You have been kicked from this room.", 60s);
  alice.tap(Match::containing("title=\"< "));
  openRoomPage(alice);
  alice.waitFor(Match::containing("Group Participants (2)"));

  // Add More Participants offers her again; picked, she is back.
  alice.tap(Match::text("Add More Participants"));
  alice.tap(kCompanyGroup);
  alice.tap(Match::label("Carol Cooper"));
  alice.tap(Match::button("Done"));
  alice.waitFor(Match::containing("Group Participants (3)"), 30s);
  alice.picture("carol-back");
  // She is in the room again: what is said there reaches her.
  alice.tap(Match::containing("title=\"< "));
  say(alice, "Welcome back, Carol");
  waitRoomMessage(carol, "Alice Archer (0101)", "Welcome back, Carol", 60s);
}

// Carol's client is not running when Alice kicks her: Bob, with the room's
// page open, sees her go at once, and Carol is told when she starts again.
// Picked back by Alice, she is in the room at once, hearing and heard.
TEST_F(Journey, RoomKickWhileAwayAndInviteBack) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  Person* carol = &person("carol", "carol");
  makeRoom(alice);
  say(alice, "Plans for Friday");
  waitRoomMessage(bob, "Alice Archer (0101)", "Plans for Friday");
  waitRoomMessage(*carol, "Alice Archer (0101)", "Plans for Friday");
  bob.tapTab("Chats");
  bob.tap(Match::label("Alice Archer,Carol Cooper"), 60s);
  bob.waitFor(kRoomTitle, 30s);
  openRoomPage(bob);
  bob.waitFor(Match::containing("Group Participants (3)"), 30s);

  EXPECT_EQ(carol->quit(), 0);
  openRoomPage(alice);
  alice.waitFor(Match::containing("Group Participants (3)"));
  alice.tap(Match::containing("Carol Cooper"));
  alice.tap(Match::button("Kick user"));
  alice.waitFor(Match::containing("Group Participants (2)"), 30s);
  bob.waitFor(Match::containing("Group Participants (2)"), 30s);
  EXPECT_FALSE(bob.screen().find(Match::containing("Carol Cooper").evenCovered())) << bob.screen().text;
  bob.picture("carol-gone");

  // Back, Carol is told, under the room's name.
  carol = &restart(*carol);
  carol->waitSaid(": You have been kicked from this room.", 60s);

  // Alice picks her back; she is in the room at once, both ways.
  alice.tap(Match::text("Add More Participants"));
  alice.tap(kCompanyGroup);
  alice.tap(Match::label("Carol Cooper"));
  alice.tap(Match::button("Done"));
  alice.waitFor(Match::containing("Group Participants (3)"), 30s);
  bob.waitFor(Match::containing("Group Participants (3)"), 30s);
  alice.tap(Match::containing("title=\"< "));
  say(alice, "Welcome back, Carol");
  waitRoomMessage(*carol, "Alice Archer (0101)", "Welcome back, Carol", 60s);
  carol->tapTab("Chats");
  carol->tap(Match::label("Alice Archer,Bob Baker"), 60s);
  carol->waitFor(Match{"TextView", "text=\"Welcome back, Carol\""}.evenCovered(), 30s);
  say(*carol, "Glad to be back");
  waitRoomMessage(alice, "Carol Cooper (0103)", "Glad to be back", 60s);
  waitRoomMessage(bob, "Carol Cooper (0103)", "Glad to be back", 60s);
  carol->picture("back-in-the-room");
}

// Kicked while her client runs, Carol quits; Alice picks her back and
// speaks before Carol's client starts again: Carol, a member again when it
// was said, reads it on her return, and nothing from her time out.
TEST_F(Journey, RoomKickThenPickedBackWhileAway) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  Person* carol = &person("carol", "carol");
  makeRoom(alice);
  say(alice, "Plans for Friday");
  waitRoomMessage(bob, "Alice Archer (0101)", "Plans for Friday");
  waitRoomMessage(*carol, "Alice Archer (0101)", "Plans for Friday");

  openRoomPage(alice);
  alice.waitFor(Match::containing("Group Participants (3)"));
  alice.tap(Match::containing("Carol Cooper"));
  alice.tap(Match::button("Kick user"));
  alice.waitFor(Match::containing("Group Participants (2)"), 30s);
  carol->waitSaid(": You have been kicked from this room.", 60s);
  alice.tap(Match::containing("title=\"< "));
  say(alice, "Said while Carol is out");
  waitRoomMessage(bob, "Alice Archer (0101)", "Said while Carol is out");
  EXPECT_EQ(carol->quit(), 0);

  openRoomPage(alice);
  alice.tap(Match::text("Add More Participants"));
  alice.tap(kCompanyGroup);
  alice.tap(Match::label("Carol Cooper"));
  alice.tap(Match::button("Done"));
  alice.waitFor(Match::containing("Group Participants (3)"), 30s);
  alice.tap(Match::containing("title=\"< "));
  say(alice, "Carol picked back while away");
  waitRoomMessage(bob, "Alice Archer (0101)", "Carol picked back while away");

  carol = &restart(*carol);
  waitRoomMessage(*carol, "Alice Archer (0101)", "Carol picked back while away", 60s);
  say(alice, "Live again");
  waitRoomMessage(*carol, "Alice Archer (0101)", "Live again", 60s);
  EXPECT_EQ(carol->output().find("Said while Carol is out"), std::string::npos) << carol->output();
}

TEST_F(Journey, PushToTalkEndsOnce) {
  Person& alice = person("alice", "alice");
  Person* bob = &person("bob", "bob");
  Person& carol = person("carol", "carol");
  makeRoom(alice);
  say(alice, "Talk now?");
  waitRoomMessage(*bob, "Alice Archer (0101)", "Talk now?");
  waitRoomMessage(carol, "Alice Archer (0101)", "Talk now?");

  // Alice opens the room's push-to-talk and leaves it: the session ends,
  // one line says so.
  const Match ptt{"Button", "image=\"chat_ptt.png\""};
  if (!alice.lookFor(ptt, 1s)) alice.tap(Match::button("+"));
  alice.tap(ptt);
  alice.waitFor(Match::button("Hold to talk"), 30s);
  alice.tap(Match::button("Leave"));
  alice.waitFor(Match::containing("text=\"" + kEnded + "\"").evenCovered(), 60s);
  alice.picture("session-ended");

  // Bob opens the room: one line. His client starts again: still one.
  bob->tapTab("Chats");
  bob->tap(Match::label("Alice Archer,Carol Cooper"), 60s);
  bob->waitFor(kRoomTitle, 30s);
  bob->waitFor(Match::containing("text=\"" + kEnded + "\"").evenCovered(), 30s);
  EXPECT_EQ(linesSaying(bob->screen(), kEnded), 1u);
  bob = &restart(*bob);
  bob->waitSaid("signed in to the chat server", 60s);
  say(alice, "Anyone?");
  waitRoomMessage(*bob, "Alice Archer (0101)", "Anyone?", 60s);
  bob->tapTab("Chats");
  bob->tap(Match::label("Alice Archer,Carol Cooper"), 60s);
  bob->waitFor(Match{"TextView", "text=\"Anyone?\""}.evenCovered(), 30s);
  bob->picture("after-restart");
  EXPECT_EQ(linesSaying(bob->screen(), kEnded), 1u) << bob->screen().text;
  EXPECT_FALSE(bob->screen().find(Match::containing("title=\"Chats (").evenCovered())) << "nothing unread";
}

TEST_F(Journey, ReadMessagesTurnSeen) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");

  // Bob reads Alice's message: "Seen" at Alice's.
  openChat(alice, "Bob Baker");
  say(alice, "Lunch at noon?");
  alice.waitUntil("delivered", bubbleSays("Lunch at noon?", "Delivered"), 30s);  // Bob has not read it yet
  bob.waitSaid("message from Alice Archer (0101): Lunch at noon?", 30s);
  openChat(bob, "Alice Archer");
  bob.waitFor(Match{"TextView", "text=\"Lunch at noon?\""}.evenCovered());
  alice.waitUntil("seen", bubbleSays("Lunch at noon?", "Seen"), 30s);
  alice.picture("seen");

  // Carol's client is not running: the registrar keeps the message.
  alice.tap(Match::containing("title=\"< Chats"));
  openChat(alice, "Carol Cooper");
  say(alice, "Are you back?");
  Screen kept = alice.waitUntil("kept for Carol", bubbleSays("Are you back?", "Sent"), 30s);
  const std::string sentAt = bubbleTime(kept, "Are you back?");
  ASSERT_FALSE(sentAt.empty()) << kept.text;
  // She starts a minute later, at least: the message arrives late.
  waitMinutes(minuteNow(), 1);
  Person& carol = person("carol", "carol");
  // It may come before the directory does: the line names Alice by her id then.
  carol.waitSaid(": Are you back?", 60s);
  EXPECT_TRUE(carol.said("message from Alice Archer (0101): Are you back?") ||
              carol.said("message from 0101: Are you back?"))
      << carol.output();
  openChat(carol, "Alice Archer");
  carol.waitFor(Match{"TextView", "text=\"Are you back?\""}.evenCovered());
  Screen shown = carol.screen();
  carol.picture("arrived-late");
  EXPECT_EQ(bubbleTime(shown, "Are you back?"), sentAt) << "the time it was sent, at both ends";
  alice.waitUntil("seen after the store", bubbleSays("Are you back?", "Seen"), 30s);
  alice.picture("seen-after-the-store");
}

TEST_F(Journey, ContactCardAddedToContacts) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  // Alice sends Bob Carol's card.
  openChat(alice, "Bob Baker");
  const Match card{"Button", "image=\"chat_vcard.png\""};
  if (!alice.lookFor(card, 1s)) alice.tap(Match::button("+"));
  alice.tap(card);
  alice.tap(Match{"TableViewCell", "text=\"Carol Cooper\""});
  alice.waitFor(Match{"BaloonCell", ""}.evenCovered(), 30s);
  alice.picture("card-sent");

  // Bob opens it: Carol's screen, and he adds her to his contacts.
  bob.waitSaid("message from Alice Archer (0101): (a contact card)", 30s);
  openChat(bob, "Alice Archer");
  Shown bubble = bob.waitFor(Match{"BaloonCell", ""}.evenCovered(), 30s);
  bob.waitFor(Match::label("Carol Cooper").within(bubble).evenCovered(), 30s);
  bob.tap(Match::label("Carol Cooper").within(bubble).evenCovered());
  bob.waitFor(Match::containing("screen=PersonViewController"), 30s);
  bob.waitFor(Match::button("Add to Contacts"));
  bob.picture("card-opened");
  bob.tap(Match::button("Add to Contacts"));
  bob.waitFor(Match::containing("screen=NewPersonViewController"));
  bob.tap(Match::button("Done"));
  bob.waitFor(Match::label("Added to Contacts"), 30s);
  bob.picture("card-added");
}

TEST_F(Journey, RefusedScheduledSendKeepsItsText) {
  Person& alice = person("alice", "alice");
  openChat(alice, "Bob Baker");
  // Schedule mode at the first time offered, four minutes ahead.
  alice.tap(Match{"Button", "image=\"calendar.png\""});
  alice.tap(Match::button("Done"));
  Shown banner = alice.waitFor(Match::containing("title=\"Schedule mode (").evenCovered());
  std::smatch hm;
  const std::string title = banner.fact("title").value_or("");
  ASSERT_TRUE(std::regex_search(title, hm, std::regex(R"((\d{2}):(\d{2})\))"))) << banner.line;
  const int at = std::stoi(hm[1]) * 60 + std::stoi(hm[2]);
  alice.tap(chatField());
  alice.type("See you at the gate");
  // Two minutes before that time it is too late to schedule it.
  waitMinutes((at - 2 + 1440) % 1440, 0);
  alice.key("Return");
  Shown refused = alice.waitFor(Match::kindOf("AlertView"), 30s);
  EXPECT_EQ(refused.fact("message"), "The appointment of time has passed, please change the appointment time again");
  alice.picture("refused");
  alice.tap(Match::button("OK").within(refused));
  alice.waitFor(Match{"TextView", "text=\"See you at the gate\""}.evenCovered());
  EXPECT_FALSE(alice.screen().find(Match{"BaloonCell", ""}.evenCovered())) << "nothing sent";
}

}  // namespace journey
