// The desktop beneath the window: Alice's client runs on a desktop of the
// journey's own (a private session bus with a notification service and a
// location service of the test's, a default browser that writes down what
// it is handed), Bob's on none.
//  - Notifications: with Alice's window hidden (as minimised), a message and
//    a call from Bob each raise a desktop notification titled with Bob's
//    name and set the window's urgency; clicking one brings the window up on
//    that chat or on the ringing call. Shown again without the keyboard's
//    focus, the window still announces messages (title count and Chats
//    badge agree), and a call rings on it without the focus.
//  - The chat on a desktop: a tapped web address reaches the default
//    browser and the application's own link is taken by the client; Copy in
//    a bubble's menu reaches the desktop clipboard and pastes back; an emoji
//    is drawn in colour; Location sends the position the location service
//    gives, and says so where there is none; a draft outlives a restart.
#include <algorithm>
#include <regex>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"
#include "tests/support/DesktopBus.h"
#include "tests/support/WaitFor.h"

namespace journey {
namespace {

using testsupport::DesktopBus;

Match chatField() { return Match{"TextView", ""}.at(-1); }
// The option panel, opened by "+" when it is not already open (a tap on the
// field gives the keyboard, not the panel).
void openPanel(Person& p, const Match& slot) {
  if (!p.lookFor(slot, 1s)) p.tap(Match::button("+"));
}

std::unique_ptr<DesktopBus> startDesktop(const std::string& folder, std::optional<DesktopBus::Position> position) {
  std::string why;
  auto desk = DesktopBus::start(folder, position, &why);
  if (!desk) throw Stop(why);
  return desk;
}

// The first notification after the first `skip` whose body holds `text`
// (empty: any) and that can be clicked.
std::optional<DesktopBus::Notice> noticeOf(const DesktopBus& desk, size_t skip, const std::string& text) {
  auto all = desk.notices();
  for (size_t i = skip; i < all.size(); ++i)
    if (all[i].hasAction && all[i].body.find(text) != std::string::npos) return all[i];
  return std::nullopt;
}

DesktopBus::Notice awaitNotice(Person& p, const DesktopBus& desk, size_t skip, const std::string& text) {
  std::optional<DesktopBus::Notice> found;
  if (!testsupport::waitFor([&] { return (found = noticeOf(desk, skip, text)).has_value(); }, 30s, 50ms))
    p.fail("no desktop notification for \"" + text + "\" (" + std::to_string(desk.notices().size()) + " raised)");
  return *found;
}

// The count in the window's title ("iTulvex (2)": 2) and the Chats tab's
// badge (0 without one).
int titleCount(Person& p) {
  std::smatch m;
  std::string title = p.title();
  return std::regex_search(title, m, std::regex("\\((\\d+)\\)")) ? std::stoi(m[1]) : 0;
}
int chatsBadge(const Screen& s) {
  auto bar = s.find(Match::kindOf("TabBar").evenCovered());
  std::smatch m;
  return bar && std::regex_search(bar->facts, m, std::regex("Chats \\((\\d+)\\)")) ? std::stoi(m[1]) : 0;
}

// Out of a chat (which hides the tab bar) to the Chats list.
void leaveChat(Person& p) {
  const Match back = Match::containing("title=\"< Chats");
  // A loaded machine may list the chat's bar late: the back button is looked
  // for a while before the tab bar is waited for.
  if (p.lookFor(back, 10s)) p.tap(back);
  p.waitFor(Match::kindOf("TabBar"));
}

// `name`'s card, from the Contacts tab as it was left (the group's list
// stays open after a first visit).
void cardAgain(Person& p, const std::string& name) {
  leaveChat(p);
  p.tapTab("Contacts");
  if (!p.lookFor(Match::label(name), 3s)) return openCard(p, name);
  p.tap(Match::label(name));
  p.waitFor(Match::button("Message"));
}

void send(Person& p, const std::string& text) {
  p.tap(chatField());
  p.type(text);
  p.key("Return");
  p.waitFor(Match{"TextView", "text=\"" + text + "\""}.evenCovered(), 30s);
}

TEST_F(Journey, DesktopNotifications) {
  auto desk = startDesktop(work() + "/alice-desktop", std::nullopt);
  Person::Options options;
  options.user = "alice";
  options.environment = desk->environment();
  Person& alice = person("alice", options);
  Person& bob = person("bob", "bob");

  // A message to a hidden window: a notification with Bob's name, the
  // window asks for attention, and a click opens the chat.
  alice.tapTab("Contacts");
  alice.hideWindow();
  openChat(bob, "Alice Archer");
  send(bob, "Lunch at noon?");
  DesktopBus::Notice message = awaitNotice(alice, *desk, 0, "Lunch at noon?");
  EXPECT_EQ(message.summary, "Bob Baker");
  EXPECT_EQ(message.body, "0102: Lunch at noon?");
  EXPECT_TRUE(testsupport::waitFor([&] { return alice.urgent(); }, 10s, 50ms)) << "the window asks for no attention";
  EXPECT_TRUE(testsupport::waitFor([&] { return titleCount(alice) == 1; }, 10s, 50ms)) << alice.title();
  desk->click(message.id);
  alice.waitFor(Match{"TextView", "text=\"Lunch at noon?\""}.evenCovered(), 30s);
  alice.waitFor(Match::containing("text=\"Bob Baker ("));
  alice.picture("message-notification-opened");

  // A call to the hidden window: the notification names the caller (an
  // audio call's has no text), and a click shows the ringing call.
  const size_t raised = desk->notices().size();
  alice.hideWindow();
  cardAgain(bob, "Alice Archer");
  bob.tap(Match::button("Audio call"));
  DesktopBus::Notice call = awaitNotice(alice, *desk, raised, "");
  EXPECT_EQ(call.summary, "Bob Baker");
  EXPECT_EQ(call.body, "");
  desk->click(call.id);
  alice.waitFor(Match::button("Accept"), 30s);
  alice.picture("call-notification-opened");
  alice.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s);
  alice.waitGone(Match::button("Accept"), 30s);

  // Shown again, but the keyboard's focus is elsewhere: messages announce
  // themselves, and the title counts what the Chats tab counts.
  leaveChat(alice);
  alice.tapTab("Contacts");
  alice.hideWindow();
  alice.showWindow();
  alice.focusElsewhere();
  const size_t before = desk->notices().size();
  cardAgain(bob, "Alice Archer");
  bob.tap(Match::button("Message"));
  send(bob, "Are you there?");
  awaitNotice(alice, *desk, before, "Are you there?");
  send(bob, "Still there?");
  awaitNotice(alice, *desk, before, "Still there?");
  EXPECT_TRUE(testsupport::waitFor([&] { return alice.urgent(); }, 10s, 50ms)) << "the window asks for no attention";
  alice.waitUntil("the Chats badge at 2", [](const Screen& s) { return chatsBadge(s) == 2; });
  EXPECT_TRUE(testsupport::waitFor([&] { return titleCount(alice) == 2; }, 10s, 50ms))
      << "the title counts " << alice.title() << ", the Chats tab 2";
  alice.picture("unfocused-two-messages");

  // A call rings on the window without its focus.
  const size_t said = bob.output().size();
  cardAgain(bob, "Alice Archer");
  bob.tap(Match::button("Audio call"));
  alice.waitFor(Match::button("Accept"), 30s);
  alice.picture("unfocused-call-ringing");
  alice.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s, said);
}

// Pixels of the thumb's yellow inside `v` (no bubble is yellow; a missing
// glyph's box is drawn in the text's colour).
size_t yellowPixels(const displaytest::Pixels& p, const Shown& v) {
  size_t n = 0;
  for (int y = std::max(0, v.y); y < std::min(p.height, v.y + v.height); ++y)
    for (int x = std::max(0, v.x); x < std::min(p.width, v.x + v.width); ++x) {
      unsigned c = p.at(x, y);
      int r = int(c >> 16) & 0xff, g = int(c >> 8) & 0xff, b = int(c) & 0xff;
      if (r > 200 && g > 140 && b < 110) ++n;
    }
  return n;
}

TEST_F(Journey, DesktopChat) {
  const DesktopBus::Position berlin{52.520008, 13.404954};
  auto desk = startDesktop(work() + "/alice-desktop", berlin);
  Person::Options options;
  options.user = "alice";
  options.environment = desk->environment();
  Person* alice = &person("alice", options);
  Person& bob = person("bob", "bob");
  openChat(*alice, "Bob Baker");
  openChat(bob, "Alice Archer");

  // A web address goes to the desktop's browser; the application's own link
  // to the client, which calls whom it names.
  const std::string page = "https://example.org/lunch";
  send(bob, page + " is the menu.");
  Shown link = alice->waitFor(Match{"TextView", "links=\"" + page + "\""}.evenCovered(), 30s);
  alice->picture("link-arrived");
  alice->tapAt(link.x + 14, link.y + 16);
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        auto handed = desk->handedAddresses();
        return std::find(handed.begin(), handed.end(), page) != handed.end();
      },
      20s, 100ms))
      << "the browser was not handed " << page;
  const std::string own = "tulvex://127.0.0.1/call?id=0102";
  send(bob, own);
  Shown ownLink = alice->waitFor(Match{"TextView", "links=\"" + own + "\""}.evenCovered(), 30s);
  alice->tapAt(ownLink.x + 14, ownLink.y + 16);
  // A link calls only once the person says so.
  Shown ask = alice->waitFor(Match::kindOf("AlertView"), 30s);
  alice->tap(Match::button("Call").within(ask));
  bob.waitFor(Match::button("Accept"), 30s);
  bob.tap(Match::button("Deny"));
  alice->waitSaid("call ended (", 30s);
  alice->waitGone(Match::button("End"), 30s);
  for (const auto& a : desk->handedAddresses()) EXPECT_NE(a, own) << "the client's own link left it";

  // Copy reaches the desktop's clipboard, and Ctrl+V brings it back.
  const std::string copied = page + " is the menu.";
  // Once the call's page has gone and the bubble takes the finger again.
  alice->hold(Match{"TextView", "text=\"" + copied + "\""});
  alice->waitFor(Match::button("Copy"), 10s);
  alice->release();
  alice->tap(Match::button("Copy"));
  EXPECT_TRUE(testsupport::waitFor([&] { return alice->clipboard() == copied; }, 10s, 100ms))
      << "the clipboard holds \"" << alice->clipboard() << "\"";
  alice->tap(chatField());
  alice->key("ctrl+v");
  alice->waitFor(Match{"TextView", "text=\"" + copied + "\" editing"});

  // An emoji drawn in colour, on both sides.
  bob.addKey("U1F44D");
  bob.tap(chatField());
  bob.type("Thanks ");
  bob.key("U1F44D");
  bob.key("Return");
  const Match thanks = Match{"TextView", "text=\"Thanks \U0001F44D\""}.evenCovered();
  alice->seeUntil("emoji-drawn", "the thumb drawn in colour", [&](const Screen& s, const displaytest::Pixels& p) {
    auto v = s.find(thanks);
    return v && yellowPixels(p, *v) > 20;
  }, 30s);
  bob.seeUntil("emoji-drawn", "the thumb drawn in colour", [&](const Screen& s, const displaytest::Pixels& p) {
    auto v = s.find(thanks);
    return v && yellowPixels(p, *v) > 20;
  }, 30s);

  // Location: the position the desktop's location service gives, sent;
  // where there is none, the person is told.
  openPanel(*alice, Match{"Button", "image=\"chat_location.png\""});
  alice->tap(Match{"Button", "image=\"chat_location.png\""});
  alice->waitFor(Match::kindOf("MapView"), 30s);
  alice->picture("location-picker");
  alice->tap(Match::button("Done"));
  bob.waitSaid("message from Alice Archer (0101): (a location)", 60s);
  EXPECT_GE(desk->locationStarts(), 1);
  openPanel(bob, Match{"Button", "image=\"chat_location.png\""});
  bob.tap(Match{"Button", "image=\"chat_location.png\""});
  Shown none = bob.waitFor(Match::kindOf("AlertView"), 30s);
  bob.picture("no-location-service");
  EXPECT_TRUE(none.has("no location service")) << none.line;
  bob.tap(Match::button("OK").within(none));

  // What Alice was writing is there after a restart.
  alice->tap(chatField());
  // The click put the caret in the text: End takes it after the text.
  alice->key("End");
  alice->type(" (draft)");
  const std::string draft = copied + " (draft)";
  alice->waitFor(Match{"TextView", "text=\"" + draft + "\""});
  alice = &restart(*alice);
  openChat(*alice, "Bob Baker");
  alice->waitFor(Match{"TextView", "text=\"" + draft + "\""}.at(-1), 30s);
  alice->picture("draft-after-restart");
}

}  // namespace
}  // namespace journey
