// Calls between two people: an audio call out and one in, with hold, mute
// and hang-up, and the Recents rows they leave; a video call whose pictures
// both sides see (the board and documents of a call: BoardJourney.cpp).
// Each call lasts seconds.
#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

bool selected(Person& p, const std::string& title) {
  auto b = p.screen().find(Match::button(title).evenCovered());
  return b && b->has(" selected");
}

// The Recents tab's rows, as "name (count)".
std::vector<std::string> recentRows(Person& p) {
  p.tapTab("Recents");
  Screen s = p.waitUntil("the Recents rows", [](const Screen& s) { return !s.all({"RecentCell", ""}).empty(); });
  std::vector<std::string> rows;
  for (const Shown* row : s.all({"RecentCell", ""}))
    for (const Shown* v : s.inside(*row))
      if (v->kind == "ScrollingLabel") rows.push_back(v->fact("text").value_or(""));
  return rows;
}

TEST_F(Journey, AudioCalls) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");

  // Alice calls Bob.
  openCard(alice, "Bob Baker");
  alice.tap(Match::button("Audio call"));
  waitCallState(alice, "Remote is ringing...");
  bob.waitFor(Match::label("Incoming call..."), 30s);
  bob.picture("incoming-call");
  bob.waitSaid("incoming call from sip:0101@");
  // Bob looks at another window and comes back: nothing stands over the
  // call (no start-up notice again).
  bob.focusAway();
  bob.focusBack();
  EXPECT_FALSE(bob.screen().find(Match::kindOf("AlertView").evenCovered())) << bob.screen().text;
  answer(bob);
  waitCallState(alice, "In Call");
  alice.picture("in-call");
  bob.focusAway();
  bob.focusBack();
  bob.picture("in-call-after-focus");
  EXPECT_FALSE(bob.screen().find(Match::kindOf("AlertView").evenCovered())) << bob.screen().text;

  alice.tap(Match::button("Hold"));
  alice.waitUntil("Hold selected", [&](const Screen& s) {
    auto b = s.find(Match::button("Hold"));
    return b && b->has(" selected");
  });
  alice.picture("held");
  alice.tap(Match::button("Hold"));
  alice.tap(Match::button("Mute"));
  alice.waitUntil("Mute selected and Hold not", [&](const Screen& s) {
    auto mute = s.find(Match::button("Mute")), hold = s.find(Match::button("Hold"));
    return mute && hold && mute->has(" selected") && !hold->has(" selected");
  });
  alice.picture("resumed-muted");
  EXPECT_TRUE(selected(alice, "Mute"));
  alice.tap(Match::button("End"));
  bob.waitSaid("call ended (");
  alice.waitSaid("call ended (");
  bob.waitGone(Match::button("End"));
  alice.waitGone(Match::button("End"));

  // Bob calls back; Alice answers and Bob hangs up.
  openCard(bob, "Alice Archer");
  bob.tap(Match::button("Audio call"));
  alice.waitFor(Match::label("Incoming call..."), 30s);
  answer(alice);
  waitCallState(bob, "In Call");
  bob.tap(Match::button("End"));
  alice.waitGone(Match::button("End"), 30s);

  std::vector<std::string> rows = recentRows(alice);
  alice.picture("recents");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().rfind("Bob Baker", 0), 0u) << rows.front();
  rows = recentRows(bob);
  bob.picture("recents");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().rfind("Alice Archer", 0), 0u) << rows.front();
}

TEST_F(Journey, VideoCall) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  openCard(alice, "Bob Baker");
  alice.tap(Match::button("Video call"));
  bob.tap(Match::button("Accept"), 30s);
  // Each side shows the other's camera (the test pattern) full screen.
  for (Person* p : {&alice, &bob}) {
    Shown remote = p->waitFor(Match{"VideoView", ""}.evenCovered(), 30s);
    bool moving = false;
    for (int tries = 0; tries < 100 && !moving; ++tries) {
      displaytest::Pixels shot = p->pixels();
      moving = coloursIn(shot, remote.x + remote.width / 4, remote.y + remote.height / 4, remote.width / 2,
                         remote.height / 2) > 4;
      if (!moving) std::this_thread::sleep_for(100ms);
    }
    p->picture("video");
    EXPECT_TRUE(moving) << p->name() << " sees no picture from the other side";
  }
  endVideoCall(alice);
  bob.waitSaid("call ended (");
}

}  // namespace
}  // namespace journey
