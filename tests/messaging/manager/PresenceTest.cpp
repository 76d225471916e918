/*
 * Exercises the presence service without a network. The fixture hands the service a transport made
 * of lambdas, so each body it wants to send lands in a list and its questions about registration
 * are answered from two plain fields. Tests push input through the registration and option
 * callbacks, move a hand-driven clock on, then compare the recorded bodies, the presence table and
 * the notifications caught by an observer. The last two tests need no fixture: they check how wire
 * status codes are read, and how presence documents are parsed and written.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnPresenceService.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

// Outgoing bodies are compared as whole strings, so a change in attribute order, spacing or
// escaping in the service's writer fails these tests.
const std::string kHead = R"(<?xml version="1.0" encoding="UTF-8"?><root>)";

class PresenceTest : public ::testing::Test {
 protected:
  // The transport is set before start(). Its lambdas read the fixture's fields at the moment of
  // each call, so a test changes the answers just by assigning registered_ or state_.
  void SetUp() override {
    NgnPresenceService::Transport t;
    t.sendOptions = [this](const std::string& body) {
      sent_.push_back(body);
      return true;
    };
    t.isRegistered = [this] { return registered_; };
    t.registrationState = [this] { return state_; };
    t.preferredIdentity = [] { return std::string("sip:01001@realm"); };
    service_.setTransport(t);
    service_.start();
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnPresenceEventArgs_Name,
        [this](const platform::Notification& n) { events_.push_back(n.objectAs<NgnPresenceEventArgs>()); });
  }
  void TearDown() override {
    service_.stop();
    // The observer's lambda captures this fixture and is keyed by its address, so it has to be
    // removed with the same key before the fixture is destroyed.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    NgnEngine::destroyInstance();
  }
  // Both fields are set before the callback, because the service can ask for them through the
  // transport while it handles the event.
  void registerNow() {
    registered_ = true;
    state_ = 2;
    service_.onRegistrationEvent(0);
  }
  // Lets work the service has put off run before events_ is read; it also gives an unwanted event
  // the chance to show up where none is expected.
  void turn() { env_.advance(platform::milliseconds(1)); }

  // Declared before service_, so it is built first and destroyed last, and the service lives
  // entirely within the test environment.
  platform::test::PlatformTestEnv env_;
  NgnPresenceService service_;
  std::vector<std::string> sent_;
  std::vector<std::shared_ptr<NgnPresenceEventArgs>> events_;
  bool registered_ = false;
  int state_ = 0;
};

TEST_F(PresenceTest, RegistrationBroadcastsAndQueriesEvenWithAnEmptyList) {
  registerNow();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0],
            kHead + R"(<e type="broadcast" status="0" status_string="" uid="01001"></e><e type="get"></e></root>)");
  EXPECT_EQ(service_.getMyPresence(), NgnPresenceStatus_Online);
  // Four entries give two contacts and one message: the URI is cut to its user part 02002, the
  // empty string is dropped and the second 03003 is ignored.
  service_.addContacts({"sip:02002@realm", "03003", "", "03003"});
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(
      sent_[1],
      kHead +
          R"(<e type="broadcast" status="0" status_string="" uid="01001">02002,03003,</e><e type="get">02002,03003,</e></root>)");
  EXPECT_FALSE(service_.addContact("03003"));
  // Losing the registration empties the list and the table.
  state_ = 4;
  // registered_ is still true here, so the emptying does not depend on isRegistered turning false.
  service_.onRegistrationEvent(1);
  EXPECT_TRUE(service_.contacts().empty());
  EXPECT_EQ(service_.getMyPresence(), NgnPresenceStatus_Offline);
}

// In a conference, Busy goes out as 7. Invisible differs by form: 7 when set through
// setMyPresence, 255 in the broadcast sent by EnterConference. Offline stays 255 in both. Outside
// a conference, 253 is also written as 255.
TEST_F(PresenceTest, OwnStatusOnTheWireFollowsTheConferenceRule) {
  registerNow();
  struct Case {
    NgnPresenceStatus status;
    bool conference;
    const char* both;       // broadcast-and-query form (setMyPresence)
    const char* broadcast;  // broadcast-only form (Enter/LeaveConference)
  } cases[] = {
      {NgnPresenceStatus_Away, false, "3", "3"},          {NgnPresenceStatus_OnThePhone, false, "7", "7"},
      {NgnPresenceStatus_Invisible, false, "255", "255"}, {NgnPresenceStatus_Busy, true, "7", "7"},
      {NgnPresenceStatus_Invisible, true, "7", "255"},    {NgnPresenceStatus_Offline, true, "255", "255"},
      {NgnPresenceStatus_Vacation, false, "4", "4"},      {NgnPresenceStatus_253, false, "255", "255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The conference state must be in place before the status is set; whatever this call sends is
    // discarded by the clear that follows.
    if (c.conference)
      service_.EnterConference();
    else
      service_.LeaveConference();
    sent_.clear();
    service_.setMyPresence(c.status, "a<b");
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], kHead + "<e type=\"broadcast\" status=\"" + c.both +
                            "\" status_string=\"a&lt;b\" uid=\"01001\"></e><e type=\"get\"></e></root>");
    sent_.clear();
    // Repeats the call made above, so the conference state does not change, yet exactly one
    // broadcast without a query must still go out.
    if (c.conference)
      service_.EnterConference();
    else
      service_.LeaveConference();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], kHead + "<e type=\"broadcast\" status=\"" + c.broadcast +
                            "\" status_string=\"a&lt;b\" uid=\"01001\"></e></root>");
  }
  // Our id and the listed ids are escaped like the note.
  NgnPresenceService odd;
  NgnPresenceService::Transport t;
  t.sendOptions = [this](const std::string& body) {
    sent_.push_back(body);
    return true;
  };
  t.isRegistered = [] { return true; };
  t.registrationState = [] { return 2; };
  t.preferredIdentity = [] { return std::string("sip:a&\"b@realm"); };
  odd.setTransport(t);
  odd.onRegistrationEvent(0);
  // Drops what the registration event sent, leaving only the message caused by addContact. Both
  // services record into the same list.
  sent_.clear();
  odd.addContact("c<d");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0], kHead + R"(<e type="broadcast" status="0" status_string="" uid="a&amp;&quot;b">c&lt;d,</e>)"
                              R"(<e type="get">c&lt;d,</e></root>)");

  // The conference only masks our status: Away shows as OnThePhone while it lasts and is back
  // after leaving, without being set again. Our own entry is found by full URI or by bare user
  // part.
  service_.EnterConference();
  service_.setMyPresence(NgnPresenceStatus_Away);
  EXPECT_EQ(service_.getPresence("sip:01001@realm")->presenceStatus(), NgnPresenceStatus_OnThePhone);
  service_.LeaveConference();
  EXPECT_EQ(service_.getPresence("01001")->presenceStatus(), NgnPresenceStatus_Away);
  EXPECT_EQ(service_.getPresence("nobody"), nullptr);
}

TEST_F(PresenceTest, AnswersReplaceTheTableOncePushesReportRealChanges) {
  registerNow();
  // The upper-case E element counts as an entry, while the element named other is skipped although
  // it has a uid and a status.
  std::string answer = R"(<root><e uid="a" status="0" status_string="hi"/><E uid="b" status="5"/>)"
                       R"(<e uid="c" status="253"/><other uid="d" status="0"/></root>)";
  // With false as the last argument the body is an answer, giving one event for the whole table
  // and no single presence attached; with true it is a push, reported for the contact that
  // changed.
  service_.onOptionEvent(std::string("1"), answer, false);
  turn();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0]->eventType(), PRESENCE_EVENT_ALL_CHANGED);
  EXPECT_EQ(events_[0]->presence(), nullptr);
  EXPECT_EQ(service_.getPresence("a")->presenceStatus(), NgnPresenceStatus_Online);
  EXPECT_EQ(service_.getPresence("a")->note(), "hi");
  EXPECT_EQ(service_.getPresence("b")->presenceStatus(), NgnPresenceStatus_Away);
  EXPECT_EQ(service_.getPresence("sip:c@realm")->presenceStatus(), NgnPresenceStatus_253);
  EXPECT_EQ(service_.getPresence("d"), nullptr);

  events_.clear();
  service_.onOptionEvent(std::string("1"), R"(<root><e uid="a" status="2"/></root>)", true);
  turn();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0]->eventType(), PRESENCE_EVENT_CHANGED);
  EXPECT_EQ(events_[0]->presence()->presenceStatus(), NgnPresenceStatus_OnThePhone);
  // Wire codes 2 and 7 both read as OnThePhone, so change is judged on the status after reading,
  // not on the text received.
  service_.onOptionEvent(std::string("1"), R"(<root><e uid="a" status="7"/></root>)", true);
  turn();
  EXPECT_EQ(events_.size(), 1u);  // the same status again

  // Not presence, or no document: ignored.
  service_.onOptionEvent(std::nullopt, R"(<root><e uid="a" status="0"/></root>)", true);
  // Passed as an answer, which would normally replace the table; the entry for "a" surviving shows
  // that an unreadable body clears nothing.
  service_.onOptionEvent(std::string("1"), std::string("not xml"), false);
  turn();
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(service_.getPresence("a")->presenceStatus(), NgnPresenceStatus_OnThePhone);
}

// Every 300 s while registered the own status goes with the question (a
// restarted registrar's presence server learns it again, with or without
// contacts); unregistered, only the question, and only with contacts.
TEST_F(PresenceTest, ThePeriodicRefreshRunsOnTheClockTellingOurStatusWhileRegistered) {
  const std::string bare = kHead + R"(<e type="broadcast" status="0" status_string="" uid="01001"></e><e type="get"></e></root>)";
  registerNow();
  sent_.clear();
  env_.advance(platform::seconds(298));
  EXPECT_TRUE(sent_.empty());
  // 298 s and then 3 s make 301 s, just past the 300 s mark. Each later step of 300 s therefore
  // crosses exactly one more mark.
  env_.advance(platform::seconds(3));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0], bare);
  service_.addContact("02002");
  sent_.clear();
  env_.advance(platform::seconds(300));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(
      sent_[0],
      kHead + R"(<e type="broadcast" status="0" status_string="" uid="01001">02002,</e><e type="get">02002,</e></root>)");

  // Not registered (the list kept for the test): the question alone.
  registered_ = false;
  sent_.clear();
  env_.advance(platform::seconds(300));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0], kHead + R"(<e type="get">02002,</e></root>)");
  service_.removeContact("02002");
  env_.advance(platform::seconds(300));
  EXPECT_EQ(sent_.size(), 1u) << "a question about nobody";

  service_.stop();
  // Set back to true so that being unregistered cannot explain the silence: over two full periods,
  // only stop() can.
  registered_ = true;
  env_.advance(platform::seconds(600));
  EXPECT_EQ(sent_.size(), 1u);
}

// Reading is many-to-one: 2 and 7 give OnThePhone, 3 and 5 give Away, and an empty string gives
// Offline just as 255 does.
TEST(NgnFriendPresenceTest, WireStatusesRead) {
  struct Case {
    const char* wire;
    NgnPresenceStatus status;
  } cases[] = {{"0", NgnPresenceStatus_Online},     {"1", NgnPresenceStatus_Busy},
               {"2", NgnPresenceStatus_OnThePhone}, {"3", NgnPresenceStatus_Away},
               {"4", NgnPresenceStatus_Vacation},   {"5", NgnPresenceStatus_Away},
               {"7", NgnPresenceStatus_OnThePhone}, {"253", NgnPresenceStatus_253},
               {"255", NgnPresenceStatus_Offline},  {"", NgnPresenceStatus_Offline}};
  for (const auto& c : cases) EXPECT_EQ(NgnPresenceService::presenceStatusFromString(c.wire), c.status) << c.wire;
}

TEST(NgnFriendPresenceTest, PidfDocumentsReadAndWrite) {
  platform::test::PlatformTestEnv env;
  // An empty activity leaves out the whole activities element rather than writing an empty one.
  auto doc = [](const std::string& basic, const std::string& activity) {
    return R"(<?xml version="1.0"?><presence xmlns="urn:ietf:params:xml:ns:pidf" xmlns:dm="d" xmlns:rpid="r" entity="pres:bob@realm">)"
           R"(<tuple id="t1"><status><basic>)" +
           basic + R"(</basic></status></tuple><dm:person id="p9">)" +
           (activity.empty() ? "" : "<rpid:activities><rpid:" + activity + "/></rpid:activities>") +
           "<dm:note>n</dm:note></dm:person></presence>";
  };
  // A closed basic status wins over the activity, so closed with busy reads as Offline. With open
  // the activity decides, and no activity means Online. Letter case is ignored, as OPEN and
  // Vacation show.
  struct Case {
    const char* basic;
    const char* activity;
    NgnPresenceStatus status;
  } cases[] = {{"closed", "busy", NgnPresenceStatus_Offline},
               {"open", "on-the-phone", NgnPresenceStatus_OnThePhone},
               {"open", "lunch", NgnPresenceStatus_Away},
               {"OPEN", "", NgnPresenceStatus_Online},
               {"open", "Vacation", NgnPresenceStatus_Vacation}};
  for (const auto& c : cases) {
    auto p = NgnFriendPresence::initWithXMLString(doc(c.basic, c.activity));
    EXPECT_EQ(p->presenceStatus(), c.status) << c.basic << " " << c.activity;
    // The document says pres:bob@realm; the scheme is changed to sip on reading.
    EXPECT_EQ(p->entity(), "sip:bob@realm");
    EXPECT_EQ(p->user(), "bob");
    EXPECT_EQ(p->note(), "n");
    EXPECT_EQ(p->personId(), "p9");
  }
  // A document with a different root still yields an object, but its entity attribute is not taken
  // over.
  auto other = NgnFriendPresence::initWithXMLString("<root entity=\"x\"/>");
  EXPECT_EQ(other->presenceStatus(), NgnPresenceStatus_Offline);
  EXPECT_EQ(other->entity(), "");

  auto online = NgnFriendPresence::initWithEntity("sip:al&ice@realm", NgnPresenceStatus_Online, "<hi>");
  online->setPersonId("id7");
  std::string xml = online->getXML();
  EXPECT_EQ(xml.find("rpid:activities"), std::string::npos);
  EXPECT_NE(xml.find(R"(entity="sip:al&amp;ice@realm")"), std::string::npos);
  EXPECT_NE(
      xml.find(
          R"(<basic>open</basic></status></tuple><dm:person id="id7"><dm:note>&lt;hi&gt;</dm:note></dm:person></presence>)"),
      std::string::npos);
  // Invisible is written as closed plus an activity, unlike Online, which writes no activities
  // element at all.
  auto invisible = NgnFriendPresence::initWithEntity("sip:bob@realm", NgnPresenceStatus_Invisible, "");
  xml = invisible->getXML();
  EXPECT_NE(xml.find("<basic>closed</basic>"), std::string::npos);
  EXPECT_NE(xml.find("<rpid:activities><rpid:closed/></rpid:activities>"), std::string::npos);
  // Written documents read back.
  auto back = NgnFriendPresence::initWithXMLString(
      NgnFriendPresence::initWithEntity("sip:bob@realm", NgnPresenceStatus_Busy, "x")->getXML());
  // Busy has to be written with an open basic status to survive this trip, since closed would read
  // back as Offline.
  EXPECT_EQ(back->presenceStatus(), NgnPresenceStatus_Busy);
  EXPECT_EQ(NgnFriendPresence().getXML(), "");
}

}  // namespace
