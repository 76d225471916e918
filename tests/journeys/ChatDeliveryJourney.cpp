// Messages that do not go out at once. Two scheduled for later wait at the
// chat server's scheduler ("scheduled"), are listed in the scheduled-message
// manager, one is taken back ("Canceled") and the other goes out at its
// time (the scheduler's clock is put ahead) while its addressee is away:
// the server keeps it and he finds it when he starts again; the states
// survive a restart. A message to someone whose client is not running is
// kept by the registrar ("Sent") and arrives when she starts. The chat
// server going away shows in the window and the terminal, a message that
// needs it fails beside its resend sheet, and the window follows the
// server back, as the terminal does, also across a Logout and Login.
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

Match chatField() { return Match{"TextView", ""}.at(-1); }

void say(Person& p, const std::string& text) {
  p.tap(chatField());
  p.type(text);
  p.key("Return");
  p.waitFor(Match{"TextView", "text=\"" + text + "\""}.evenCovered());
}

// The bubble holding `text`.
std::optional<Shown> bubbleOf(const Screen& s, const std::string& text) {
  for (const Shown* b : s.all(Match{"BaloonCell", ""}.evenCovered()))
    if (s.find(Match{"TextView", "text=\"" + text + "\""}.within(*b).evenCovered())) return *b;
  return std::nullopt;
}

// The label `label` is in the bubble of `text`.
auto bubbleSays(const std::string& text, const std::string& label) {
  return [text, label](const Screen& s) {
    auto b = bubbleOf(s, text);
    return b && s.find(Match::label(label).within(*b).evenCovered()).has_value();
  };
}

// Turns the chat-server peer down or up again (tools/xmpp/prosody-peer).
void chatServer(Journey& j, const char* verb, Peers& peers) {
  std::string command = std::string(ITULVEX_SOURCE_DIR) + "/tools/xmpp/prosody-peer " + verb + " " +
                        peers.value("ITULVEX_PEERS_XMPP_DIR") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  (void)j;
}

TEST_F(Journey, ChatScheduled) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  openChat(alice, "Bob Baker");

  // The bar's calendar: the picker starts four minutes ahead; Done turns
  // the schedule mode on.
  alice.tap(Match{"Button", "image=\"calendar.png\""});
  alice.tap(Match::button("Done"));
  alice.waitFor(Match::containing("title=\"Schedule mode (").evenCovered());
  say(alice, "See you at four");
  say(alice, "Bring the slides");
  // Both wait at the scheduler: scheduled, each with its whole time.
  Screen s = alice.waitUntil("both messages scheduled", [](const Screen& s) {
    return bubbleSays("See you at four", "scheduled")(s) && bubbleSays("Bring the slides", "scheduled")(s);
  }, 30s);
  alice.picture("two-scheduled");
  auto first = bubbleOf(s, "See you at four");
  ASSERT_TRUE(first);
  bool wholeTime = false;
  for (const Shown* l : s.all(Match{"Label", ""}.within(*first).evenCovered()))
    if (auto t = l->fact("text"); t && t->size() == 14 && (*t)[2] == '/' && (*t)[8] == ' ' && !l->has(" cut"))
      wholeTime = true;
  EXPECT_TRUE(wholeTime) << "the bubble's time, yy/MM/dd HH:mm, drawn whole: " << s.text;
  EXPECT_FALSE(bob.said("See you at four")) << bob.output();

  // The manager lists both; one is taken back with a swipe.
  alice.tap(Match::containing("title=\"< Chats"));
  alice.tap(Match::button("Scheduled"));
  alice.waitFor(Match{"TableViewCell", "text=\"See you at four\""}, 30s);
  Shown row = alice.waitFor(Match{"TableViewCell", "text=\"Bring the slides\""});
  alice.picture("manager-lists-both");
  const int right = row.x + row.width, y = row.middleY();
  alice.drag({{right - 60, y}, {right - 200, y}, {right - 350, y}, {right - 500, y}});
  alice.waitFor(Match{"TableViewCell", "text=\"Bring the slides\""}.evenCovered().within(row));
  alice.waitUntil("the row's Delete", [](const Screen& s) {
    return s.find(Match{"TableViewCell", "delete-confirmation"}.evenCovered()).has_value();
  });
  alice.picture("swiped");
  alice.tapAt(right - 41, y);
  alice.waitGone(Match{"TableViewCell", "text=\"Bring the slides\""});
  alice.waitFor(Match{"TableViewCell", "text=\"See you at four\""});
  alice.picture("one-taken-back");

  // Bob is away when its time comes: the scheduler's clock goes five
  // minutes ahead, and the server keeps the message for him.
  EXPECT_EQ(bob.quit(), 0);
  {
    std::ofstream clock(peers().value("ITULVEX_PEERS_SCHEDULE_CLOCK"));
    clock << 300;
  }
  alice.tap(Match::containing("title=\"< Chats"));
  alice.tap(Match::label("Bob Baker"));
  alice.waitUntil("the first sent, the second canceled", [](const Screen& s) {
    return bubbleSays("See you at four", "Sent")(s) && bubbleSays("Bring the slides", "Canceled")(s);
  }, 60s);
  alice.picture("sent-and-canceled");

  // Bob starts again and finds it, once.
  Person& bobAgain = restart(bob);
  bobAgain.waitSaid("See you at four", 60s);
  openChat(bobAgain, "Alice Archer");
  bobAgain.waitFor(Match{"TextView", "text=\"See you at four\""}.evenCovered());
  bobAgain.picture("found-after-start");
  EXPECT_FALSE(bobAgain.said("Bring the slides")) << bobAgain.output();

  // The states are kept: after a restart Alice's bubbles say the same.
  Person& aliceAgain = restart(alice);
  openChat(aliceAgain, "Bob Baker");
  aliceAgain.waitUntil("the states after a restart", [](const Screen& s) {
    return bubbleSays("See you at four", "Sent")(s) && bubbleSays("Bring the slides", "Canceled")(s);
  });
  aliceAgain.picture("states-after-restart");
}

TEST_F(Journey, ChatOffline) {
  Person& alice = person("alice", "alice");
  // Carol's client is not running: the registrar keeps the message.
  openChat(alice, "Carol Cooper");
  say(alice, "Are you there?");
  alice.waitUntil("the message kept for Carol", bubbleSays("Are you there?", "Sent"), 30s);
  alice.picture("kept-for-carol");
  EXPECT_FALSE(alice.screen().find(Match{"Button", "image=\"smsfail.png\""})) << "not failed";

  // She starts: it arrives.
  Person& carol = person("carol", "carol");
  // It may come before the directory does: the line names Alice by her id then.
  carol.waitSaid(": Are you there?", 60s);
  EXPECT_TRUE(carol.said("message from Alice Archer (0101): Are you there?") ||
              carol.said("message from 0101: Are you there?"))
      << carol.output();
  openChat(carol, "Alice Archer");
  carol.waitFor(Match{"TextView", "text=\"Are you there?\""}.evenCovered());
  carol.picture("arrived-at-start");
}

TEST_F(Journey, ChatServerDown) {
  Person& alice = person("alice", "alice");
  openChat(alice, "Bob Baker");
  chatServer(*this, "stop", peers());
  alice.waitSaid("chat server connection lost", 60s);
  alice.waitFor(Match::label("Connecting...").evenCovered(), 30s);
  alice.picture("chat-connecting");

  // A scheduled message needs the chat server: it fails, and its resend
  // sheet stands beside the bubble over the chat.
  alice.tap(Match{"Button", "image=\"calendar.png\""});
  alice.tap(Match::button("Done"));
  say(alice, "Are you there?");
  Shown bar = alice.waitFor(Match::kindOf("NavigationBar"));
  alice.tap(Match{"Button", "image=\"smsfail.png\""}, 30s);
  {
    // The connecting view heads the bars: the schedule banner under it.
    Screen bars = alice.screen();
    auto connecting = bars.find(Match::label("Connecting...").evenCovered());
    auto banner = bars.find(Match::containing("title=\"Schedule mode (").evenCovered());
    ASSERT_TRUE(connecting && banner) << bars.text;
    EXPECT_FALSE(overlap(*connecting, *banner)) << connecting->line << " on " << banner->line;
  }
  Shown sheet = alice.waitFor(Match::label("Resend"));
  displaytest::Pixels shown = alice.picture("resend-sheet");
  Screen s = alice.screen();
  EXPECT_EQ(s.all(Match::button("Cancel")).size(), 1u) << s.text;
  EXPECT_TRUE(s.find(Match::button("Try Again"))) << s.text;
  EXPECT_LT(sheet.width, 400) << sheet.line;
  EXPECT_TRUE(s.find(Match{"NavigationBar", ""}.evenCovered())) << "the chat's bar is still drawn";
  EXPECT_NE(shown.at(20, 300), 0xffffffu) << "the chat around the sheet, not a white page";
  alice.tap(Match::button("Cancel"));
  alice.waitGone(Match::label("Resend"));
  // The registration line lies clear of the bar's icons.
  s = alice.screen();
  auto line = s.find(Match::containing("label=\"registration-status-text\"").evenCovered());
  EXPECT_TRUE(line) << "the registration line in the chat: " << s.text;
  for (const Shown* icon : s.all(Match{"Button", ""}.evenCovered())) {
    if (icon->y >= bar.y + bar.height || icon->x < bar.x || !line) continue;
    EXPECT_TRUE(icon->x >= line->x + line->width || icon->x + icon->width <= line->x)
        << icon->line << " under " << line->line;
  }

  // The list says so too.
  alice.tap(Match::containing("title=\"< Chats"));
  alice.waitFor(Match::label("Connecting...").evenCovered(), 30s);
  alice.picture("list-connecting");

  // The server comes back: signed in again, said and shown.
  chatServer(*this, "restart", peers());
  alice.waitSaid("signed in to the chat server again as 0101", 60s);
  alice.waitGone(Match::label("Connecting...").evenCovered(), 30s);
  alice.tap(Match::label("Bob Baker"));
  alice.waitGone(Match::label("Connecting...").evenCovered());
  alice.picture("chat-back");

  // Signed out and in again: the terminal follows the chat too.
  size_t before = alice.output().size();
  alice.tap(Match::containing("title=\"< Chats"));
  alice.tapTab("Settings");
  alice.tap(Match::button("Logout"));
  alice.waitSaid("signed out of the chat server", 30s, before);
  alice.waitFor(Match::button("Login"), 30s);
  alice.tap(Match{"TextField", "tag=2"});
  alice.key("BackSpace", 20);
  alice.type(peers().password());
  alice.tap(Match::button("Login"));
  alice.waitSaid("signed in to the chat server again as 0101", 60s, before);
}

// A picker's local "YYYY-MM-DD HH:MM" read into its day (days since 1970),
// hour and minute; false when it is not one.
bool readShown(const std::string& shown, long long& day, int& hour, int& minute) {
  std::tm t{};
  const char* end = strptime(shown.c_str(), "%Y-%m-%d %H:%M", &t);
  if (!end || *end) return false;
  hour = t.tm_hour;
  minute = t.tm_min;
  t.tm_hour = 12;  // the day's middle: no daylight-saving change moves it to another day
  t.tm_min = 0;
  t.tm_isdst = -1;
  day = (long long)(std::mktime(&t) / 86400);
  return true;
}

std::string shownAt(long long day, int hour, int minute) {
  std::time_t noon = std::time_t(day * 86400 + 43200);
  std::tm t{};
  localtime_r(&noon, &t);
  // Back to the local day the noon belongs to (a zone far from UTC).
  t.tm_hour = hour;
  t.tm_min = minute;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &t);
  return text;
}

// The turn of a looping wheel of `rows` rows from `from` to `to`, the short way.
int shortWay(int from, int to, int rows) {
  int by = ((to - from) % rows + rows) % rows;
  return by > rows / 2 ? by - rows : by;
}

// The schedule picker turned by the mouse wheel: it opens a few minutes
// ahead in local time (its earliest), and the message is set three minutes
// later than that. The hour and minute wheels turn round alone, so the
// wheels are turned largest first, day, hour, minute, each the short way:
// every time they show on the way lies after the earliest, so the turn holds
// at an hour's end and at midnight too. Done puts that time on the banner
// the message is scheduled under.
TEST_F(Journey, ChatScheduledByTheWheel) {
  Person& alice = person("alice", "alice");
  openChat(alice, "Bob Baker");
  alice.tap(Match{"Button", "image=\"calendar.png\""});
  Shown picker = alice.waitFor(Match::kindOf("DatePicker"));
  const std::string opened = picker.fact("date").value_or("");
  long long day = 0;
  int hour = 0, minute = 0;
  ASSERT_TRUE(readShown(opened, day, hour, minute)) << picker.line;
  long long laterDay = 0;
  int laterHour = 0, laterMinute = 0;
  {
    std::tm t{};
    strptime(opened.c_str(), "%Y-%m-%d %H:%M", &t);
    t.tm_min += 3;
    t.tm_isdst = -1;
    std::time_t at = std::mktime(&t);
    std::tm local{};
    localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    ASSERT_TRUE(readShown(text, laterDay, laterHour, laterMinute)) << text;
  }
  const int middle = picker.middleY();
  struct Step {
    int x;
    int notches;
    std::string shows;
  };
  const Step steps[] = {
      {picker.x + picker.width / 4, int(laterDay - day), shownAt(laterDay, hour, minute)},
      {picker.x + picker.width * 5 / 8, shortWay(hour, laterHour, 24), shownAt(laterDay, laterHour, minute)},
      {picker.x + picker.width * 7 / 8, shortWay(minute, laterMinute, 60), shownAt(laterDay, laterHour, laterMinute)},
  };
  for (const Step& step : steps) {
    if (step.notches == 0) continue;
    alice.wheel(step.x, middle, step.notches);
    alice.waitFor(Match{"DatePicker", "date=\"" + step.shows + "\""});
  }
  const std::string later = steps[2].shows;
  alice.picture("three-minutes-later");
  alice.tap(Match::button("Done"));
  // The banner in the chat's own pattern, yy/MM/dd HH:mm.
  const std::string banner = later.substr(2, 2) + "/" + later.substr(5, 2) + "/" + later.substr(8, 2) + " " +
                             later.substr(11, 5);
  alice.waitFor(Match::containing("title=\"Schedule mode (" + banner + ")").evenCovered());
  say(alice, "In three minutes more");
  alice.waitUntil("the message scheduled", bubbleSays("In three minutes more", "scheduled"), 30s);
  alice.picture("scheduled-later");
}

}  // namespace
}  // namespace journey
