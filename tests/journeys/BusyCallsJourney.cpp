// Calls between busy people. A video call after one whose camera was turned
// off sends the camera again. Carol calling while Alice dials Bob reads that
// Alice is busy (486), and Alice's call with Bob is in sight when he
// answers. Alice and Bob calling each other at the same moment keep one
// call. A call to oneself is refused at once. A colleague dialled without
// the leading "0" is reached, and a number nobody has is listed as failed.
// A call whose other side is killed ends within a minute with the reason
// on the page, and after a crash the call is still in the Recents of the
// one who crashed.
#include <signal.h>

#include <chrono>
#include <future>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"
#include "tests/support/WaitFor.h"

namespace journey {
namespace {

// How many incoming-call pages the window has, the covered ones too.
size_t ringingPages(const Screen& s) { return s.all(Match::label("Incoming call...").evenCovered()).size(); }

// The other side's camera (the test pattern) in the remote view.
void seesPicture(Person& p, const std::string& step) {
  Shown remote = p.waitFor(Match{"VideoView", ""}.evenCovered(), 30s);
  p.seeUntil(step, "the other side's camera", [&](const Screen&, const displaytest::Pixels& shot) {
    return coloursIn(shot, remote.x + remote.width / 4, remote.y + remote.height / 4, remote.width / 2,
                     remote.height / 2) > 4;
  }, 60s);  // the first key frame can be slow on a loaded machine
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

// Ends the client at once (SIGKILL), as a crash would.
void crash(Person& p) {
  ASSERT_GT(p.pid(), 0);
  kill(p.pid(), SIGKILL);
  ASSERT_TRUE(testsupport::waitFor([&] { return !p.running(); }, 10s, 50ms));
}

TEST_F(Journey, BusyCalls) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  Person& carol = person("carol", "carol");

  // A video call in which Alice turns her camera off.
  openCard(alice, "Bob Baker");
  alice.tap(Match::button("Video call"));
  bob.tap(Match::button("Accept"), 30s);
  seesPicture(bob, "alices-camera");
  if (!alice.lookFor(Match::button("Video"), 1s)) alice.tap(Match::kindOf("ImageScrollView"));
  alice.tap(Match::button("Video"));
  alice.picture("camera-off");
  endVideoCall(alice);
  bob.waitSaid("call ended (");
  alice.waitGone(Match::button("End").evenCovered(), 30s);

  // The next video call sends her camera again: Bob sees it.
  size_t before = bob.output().size();
  alice.tap(Match::button("Video call"));
  bob.waitSaid("incoming call from sip:0101@", 30s, before);
  bob.tap(Match::button("Accept"), 30s);
  seesPicture(bob, "alices-camera-again");
  before = bob.output().size();
  endVideoCall(alice);
  bob.waitSaid("call ended (", 30s, before);
  alice.waitGone(Match::button("End").evenCovered(), 30s);

  // Carol calls while Alice's call to Bob rings: Carol reads that Alice is
  // busy, nothing covers Alice's call, and it is in sight when Bob answers.
  openCard(carol, "Alice Archer");
  before = alice.output().size();
  alice.tap(Match::button("Audio call"));
  waitCallState(alice, "Remote is ringing...");
  bob.waitFor(Match::label("Incoming call..."), 30s);
  carol.tap(Match::button("Audio call"));
  carol.seeUntil("carol-reads-busy", "the busy notice", [](const Screen& s, const displaytest::Pixels&) {
    return s.find(Match::label("The peer is busy now! [486]").evenCovered()).has_value();
  }, 30s);
  carol.waitSaid("call ended (486 Busy Here");
  EXPECT_EQ(ringingPages(alice.screen()), 0u) << "Carol's call rang over Alice's own";
  EXPECT_EQ(alice.output().find("incoming call from sip:0103@", before), std::string::npos);
  answer(bob);
  alice.seeUntil("alice-in-call-with-bob", "Alice's call with Bob, its End in reach", [](const Screen& s, const auto&) {
    return s.find(Match::label("In Call")) && s.find(Match::button("End")) && s.find(Match::button("Hold")) &&
           ringingPages(s) == 0;
  }, 30s);
  before = bob.output().size();
  alice.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s, before);
  alice.waitGone(Match::button("End").evenCovered(), 30s);
  carol.waitGone(Match::button("End").evenCovered(), 30s);

  // Alice and Bob call each other at the same moment: one call stays (the
  // one Alice placed), Bob's gives way without a busy notice, and nothing
  // of a second call is left on either side once he answers.
  openCard(bob, "Alice Archer");
  Shown aliceCall = alice.waitFor(Match::button("Audio call"));
  Shown bobCall = bob.waitFor(Match::button("Audio call"));
  size_t aliceBefore = alice.output().size(), bobBefore = bob.output().size();
  auto bobTaps = std::async(std::launch::async, [&] { bob.tapAt(bobCall.middleX(), bobCall.middleY()); });
  alice.tapAt(aliceCall.middleX(), aliceCall.middleY());
  bobTaps.get();
  bob.waitFor(Match::label("Incoming call..."), 30s);
  bob.waitSaid("incoming call from sip:0101@", 30s, bobBefore);
  bob.picture("glare-bob-offered-alices-call");
  EXPECT_EQ(alice.output().find("incoming call from sip:0102@", aliceBefore), std::string::npos)
      << "Bob's crossing call rang at Alice's";
  answer(bob);
  waitCallState(alice, "In Call");
  for (Person* p : {&alice, &bob}) {
    Screen s = p->waitUntil("one call, in sight", [](const Screen& s) {
      return ringingPages(s) == 0 && s.all(Match::label("In Call").evenCovered()).size() == 1 &&
             s.find(Match::button("End"));
    }, 30s);
    p->picture("glare-one-call");
    EXPECT_FALSE(s.find(Match::containing("The peer is busy now!").evenCovered())) << p->name();
  }
  before = bob.output().size();
  alice.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s, before);
  alice.waitGone(Match::button("End").evenCovered(), 30s);
  bob.waitGone(Match::button("End").evenCovered(), 30s);

  // A call to oneself is refused at once.
  alice.tapTab("Dial Pad");
  for (const char* key : {"0", "1", "0", "1"}) alice.tap(Match::button(key));
  before = alice.output().size();
  auto dialled = std::chrono::steady_clock::now();
  alice.tap(Match::button("Call"));
  alice.waitFor(Match::containing("text=\"The peer is busy now! [486]").evenCovered(), 30s);
  alice.picture("self-call-refused");
  alice.waitSaid("call ended (486", 30s, before);
  EXPECT_LT(std::chrono::steady_clock::now() - dialled, 15s) << "the call to oneself waited for a time-out";
  alice.waitGone(Match::button("End").evenCovered(), 30s);
}

TEST_F(Journey, DeadPeer) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  Person& carol = person("carol", "carol");

  // "102" on the dial pad is Bob, as "101" is Alice on the login screen.
  alice.tapTab("Dial Pad");
  for (const char* key : {"1", "0", "2"}) alice.tap(Match::button(key));
  alice.tap(Match::button("Call"));
  bob.waitFor(Match::label("Incoming call..."), 30s);
  bob.waitSaid("incoming call from sip:0101@");
  alice.tap(Match::button("End"));
  bob.waitGone(Match::label("Incoming call...").evenCovered(), 30s);
  alice.waitGone(Match::button("End").evenCovered(), 30s);
  // A number nobody has (the directory ends at 0109) fails, and is listed
  // as failed, not as a call made.
  alice.tapTab("Dial Pad");
  for (const char* key : {"1", "9", "9"}) alice.tap(Match::button(key));
  size_t before = alice.output().size();
  alice.tap(Match::button("Call"));
  alice.waitSaid("call ended (404", 30s, before);
  alice.waitGone(Match::button("End").evenCovered(), 30s);
  std::vector<std::string> rows = recentRows(alice);
  alice.picture("recents-failed-and-bob");
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].rfind("199", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("Bob Baker", 0), 0u) << rows[1];
  // Missed lists missed and failed calls: the failed one, not the call
  // to Bob.
  alice.tap(Match::button("Missed"));
  alice.waitUntil("the failed call under Missed", [](const Screen& s) {
    return s.find(Match::containing("text=\"199 (").evenCovered()) &&
           !s.find(Match::containing("text=\"Bob Baker").evenCovered());
  });
  alice.picture("recents-missed-lists-the-failed-call");
  alice.tap(Match::button("All"));

  // Carol's client dies in a call with Alice: Alice's call ends within a
  // minute, saying why.
  openCard(alice, "Carol Cooper");
  alice.tap(Match::button("Audio call"));
  answer(carol);
  waitCallState(alice, "In Call");
  before = alice.output().size();
  crash(carol);
  auto killed = std::chrono::steady_clock::now();
  alice.waitFor(Match::containing("text=\"The other side can no longer be reached").evenCovered(), 70s);
  alice.picture("peer-gone");
  alice.waitSaid("call ended (", 10s, before);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 60s);
  alice.waitGone(Match::button("End").evenCovered(), 30s);
  rows = recentRows(alice);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].rfind("Carol Cooper", 0), 0u) << rows[0];

  // Carol starts again: the call she was in when her client died is in
  // her Recents.
  Person& again = restart(carol);
  rows = recentRows(again);
  again.picture("recents-after-crash");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].rfind("Alice Archer", 0), 0u) << rows[0];
}

}  // namespace
}  // namespace journey
