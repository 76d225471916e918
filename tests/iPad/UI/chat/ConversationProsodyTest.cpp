// Rooms, their information screen and the scheduled-message manager against
// a real prosody on loopback: the shell's chat service signed in as 0911
// makes a room with 0922 and 0933, who are second and third chat clients,
// so occupants, subjects and kicks are the server's; the "service.sip"
// component keeps the scheduled messages and records every request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "iPad/UI/chat/GroupChatSetting.h"
#include "iPad/UI/chat/ManageScheduleViewController.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "tests/iPad/UI/chat/ConversationTestFixture.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"

using namespace platform::ui;

namespace {

// Login name on the server and the engine's own identity at once, so it must match an account in
// prosody_. The group-admin row later shows it as the id of "Me".
constexpr char kMe[] = "0911";
constexpr char kBob[] = "0922";
constexpr char kCarol[] = "0933";

class ConversationProsodyTest : public chattest::ConversationTest {
 protected:
  // Replies come from a live server at its own pace, so the main clock runs in real time and the
  // tests poll with a deadline instead of advancing time themselves.
  ConversationProsodyTest() : ConversationTest(platform::test::PlatformTestEnv::MainClock::Real) {}

  void SetUp() override {
    ConversationTest::SetUp();
    // A fatal failure in the base set-up only leaves that function; without this check the lines
    // below would go on with a half-built shell.
    if (HasFatalFailure()) return;
    // Skipping returns from here with the three services still null, which is why TearDown tests
    // each pointer before logging out.
    if (!prosody_.started()) GTEST_SKIP() << "prosody did not start";
    engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, kMe);
    engine_->setMyContact(NgnContact::initWithZEVRIUser(std::string(kMe), std::string("me"), std::string("Me"),
                                                        std::nullopt, std::nullopt));
    // Our side is the shell's own service, so what the server sends shows up on the real screens;
    // Bob and Carol get separate services with no screen.
    me_ = shell_->xmppService();
    signIn(me_, kMe, "pw-one");
    bob_ = XMPPService::create();
    signIn(bob_, kBob, "pw-two");
    carol_ = XMPPService::create();
    signIn(carol_, kCarol, "pw-three");
    // Filtered by Carol's service as the sender, so a kick reported by another client's service is
    // not counted.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, xmppnotif::kReceiveKickedPresence, [this](const platform::Notification&) { ++carolKicked_; },
        carol_.get());
  }

  void TearDown() override {
    // The block captures this fixture, so it goes before the logouts, whose notifications could
    // otherwise still reach it.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    for (auto& s : {me_, bob_, carol_})
      if (s) s->logout();
    // The condition is never true, so this runs the main loop for the full 0.2 seconds and lets
    // the logouts finish their work there. Background work is then drained while the services
    // still exist.
    env_.runUntil([] { return false; }, platform::seconds(0.2));
    platform::dispatch::drainGlobal();
    carol_.reset();
    bob_.reset();
    me_.reset();
    ConversationTest::TearDown();
  }

  // The assertions here return only from signIn, not from SetUp. The recorded fatal failure still
  // keeps gtest from running the test body.
  void signIn(const std::shared_ptr<XMPPService>& s, const std::string& user, const std::string& password) {
    s->setCertificateAuthorityFile(prosody_.caFile());
    ASSERT_TRUE(s->login("127.0.0.1", prosody_.port(), user, password));
    // A true result from login is not yet a session; connected() turns true later, so it is polled
    // and the server's log is printed if it never does.
    ASSERT_TRUE(waitFor([&] { return s->connected(); })) << prosody_.serverLog();
  }

  // The seconds are a ceiling, not a delay: it returns true as soon as the condition holds and
  // false once the time is used up.
  bool waitFor(const std::function<bool()>& done, double seconds = 20) {
    return env_.runUntil(done, platform::seconds(seconds));
  }

  // A room of ours with Bob and Carol in it, its chat open.
  std::string roomWithEveryone() {
    const std::string room = shell_->createAndShowChatRoom({std::string(kBob), std::string(kCarol)});
    // All three services must know the room, and ours must count three occupants, before a test
    // relies on them. This is EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(waitFor([&] {
      auto r = me_->searchRoomFromId(room);
      return r && bob_->searchRoomFromId(room) && carol_->searchRoomFromId(room) && r->occupantJIDs().size() == 3;
    })) << "everyone is in the room\n"
        << prosody_.serverLog();
    return room;
  }

  // Declared before the services, so it is destroyed after them. Each test has its own fixture
  // object and thus its own server.
  xmpptest::ProsodyPeer prosody_{{"0911:pw-one", "0922:pw-two", "0933:pw-three"}};
  std::shared_ptr<XMPPService> me_, bob_, carol_;
  // Atomic, so the observer may count on a thread other than the one that polls it.
  std::atomic<int> carolKicked_{0};
};

TEST_F(ConversationProsodyTest, TheRoomIsJoinedTitledAndRetitledBySubject) {
  const std::string room = roomWithEveryone();
  auto chat = shell_->chatViewController();
  ASSERT_EQ(chat->remoteParty(), room);
  // Being in the room and the open chat holding the room object are separate steps; the title is
  // checked only after the second.
  ASSERT_TRUE(waitFor([&] { return chat->mChatRoom() != nullptr; })) << "the join reached the open chat";
  const int count = me_->getRoomParticipantsCount(room);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(chat->navigationItem().title(), "Group chat (3)");

  auto& page = *chat->chatSettingView();
  chat->chatSetting();
  ASSERT_TRUE(waitFor([&] { return page.participants().size() == 3; }));
  // The first row of the first section is the group name, and tapping it opens the alert with the
  // text field.
  ASSERT_TRUE(ui_.tapRow(page.tblGroup(), {0, 0}));
  ASSERT_NE(ui_.topAlert(), nullptr);
  ui_.typeText(ui_.topAlert()->textFieldAtIndex(0), "Launch");
  ui_.tapAlertButton("Change");
  // Bob's service has no link to ours except the server, so seeing the subject there proves that
  // it made the whole trip.
  ASSERT_TRUE(waitFor([&] { return bob_->searchRoomFromId(room)->roomSubject() == "Launch"; }))
      << "the subject reached the others";
  // The subject replaces "Group chat" and the count stays: "Launch" with three occupants gives
  // "Launch (3)".
  ASSERT_TRUE(waitFor([&] { return chat->navigationItem().title() == "Launch (3)"; }))
      << chat->navigationItem().title();
}

TEST_F(ConversationProsodyTest, TheAdministratorSeesEveryoneAndKicksTheThirdClient) {
  const std::string room = roomWithEveryone();
  auto chat = shell_->chatViewController();
  ASSERT_TRUE(waitFor([&] { return chat->mChatRoom() != nullptr; }));
  auto& page = *chat->chatSettingView();
  chat->chatSetting();
  // The role comes from the server's answer, so it can arrive later than the participants; both
  // are awaited before any row is read.
  ASSERT_TRUE(waitFor([&] { return page.isChairman() && page.participants().size() == 3; }))
      << "the server names us the owner";
  auto rows = ui_.tableRows(page.tblGroup(), 1);
  // Three participants and the row for adding more.
  ASSERT_EQ(rows.size(), 4u);
  // Searched for anywhere in the section, since the order in which people are listed is not part
  // of this test.
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Me (Group admin) | 0911"), rows.end()) << ::testing::PrintToString(rows);
  // Stays -1 if Carol is not listed, which the assertion below catches before the value is used as
  // a row. A participant's index is also their row in section 1.
  int carolRow = -1;
  auto people = page.participants();
  for (size_t i = 0; i < people.size(); ++i)
    if (people[i]->zevriId().value_or("") == kCarol) carolRow = int(i);
  ASSERT_GE(carolRow, 0);
  ASSERT_TRUE(ui_.tapRow(page.tblGroup(), {1, carolRow}));
  ASSERT_TRUE(ui_.tapSheetButton("Kick user"));
  ASSERT_TRUE(waitFor([&] { return carolKicked_ > 0; })) << "the third client is told\n" << prosody_.serverLog();
  // The kick is checked from both ends: Carol is told, and our own room drops from three occupants
  // to two.
  ASSERT_TRUE(waitFor([&] { return me_->searchRoomFromId(room)->occupantJIDs().size() == 2; }));
}

TEST_F(ConversationProsodyTest, AScheduledMessageIsListedAndDeletedOnTheServer) {
  // Due tomorrow: the component keeps it until then.
  const auto tomorrow = std::chrono::duration_cast<std::chrono::microseconds>(
                            (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch())
                            .count();
  // The request is written by hand and sent on our stream, so this test needs no screen for making
  // a schedule, only the one that manages it.
  auto set = XMPPElement::parse(
      "<message to='service.sip' type='chat' id='later-1'><body>see you tomorrow</body>"
      "<x xmlns='jabber:x:schedule_event'><action>set</action><to>0922@sip</to>"
      "<timestamp>" + std::to_string(tomorrow) + "</timestamp></x></message>");
  me_->xmppStream()->sendElement(*set);
  // The component must have recorded the item before the screen opens and asks for the list;
  // otherwise the list could come back empty.
  ASSERT_TRUE(waitFor([&] { return prosody_.componentEvents("schedule").size() == 1; }));

  auto screen = std::make_shared<ManageScheduleViewController>();
  list().navigationController()->pushViewController(screen, false);
  ui_.settle();
  ASSERT_TRUE(waitFor([&] { return ui_.tableRows(screen->SchTable).size() == 1; })) << "the server's list arrived";
  // A text row is titled with the text itself.
  EXPECT_EQ(screen->ListScheduleAvaible()[0]["type"].asString(), "message");
  auto* row = screen->SchTable->cellForRow({0, 0});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->textLabel()->text(), "see you tomorrow");
  // The row's time is the item's, read in microseconds.
  EXPECT_NE(ui_.tableRows(screen->SchTable)[0].find(ManageScheduleViewController::datetoformat(
                platform::WallTime(std::chrono::microseconds(tomorrow)))),
            std::string::npos)
      << ui_.tableRows(screen->SchTable)[0];
  // Read before the swipe, because the item leaves the list with its row.
  const std::string id = screen->ListScheduleAvaible()[0]["id"].asString();

  ASSERT_TRUE(ui_.swipeDelete(screen->SchTable, {0, 0}));
  // Looks only at delete requests, as the component also records the others, such as the "set"
  // above.
  auto deletes = [&] {
    std::vector<std::string> ids;
    for (auto& e : prosody_.componentEvents("schedule"))
      if (e["action"] == "delete") ids.push_back(e["ids"]);
    return ids;
  };
  ASSERT_TRUE(waitFor([&] { return !deletes().empty(); }));
  // Comparing the whole list proves both points: one request went out, and it names the id the
  // server's list gave.
  EXPECT_EQ(deletes(), std::vector<std::string>{id});
}

// Carol, a third user, names our message to Bob and our schedule in
// stanzas of her own: as the scheduler (a list, an acceptance renaming the
// message, a "sent" answer) and as Bob or the server (read and stored
// receipts). Nothing she sends changes our schedule or the message; Bob's
// own receipt and the scheduler's answers still do.
TEST_F(ConversationProsodyTest, AThirdUserCannotActAsTheSchedulerOrTheAddressee) {
  const auto tomorrow = std::chrono::duration_cast<std::chrono::microseconds>(
                            (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch())
                            .count();
  me_->xmppStream()->sendElement(*XMPPElement::parse(
      "<message to='service.sip' type='chat' id='later-1'><body>see you tomorrow</body>"
      "<x xmlns='jabber:x:schedule_event'><action>set</action><to>0922@sip</to>"
      "<timestamp>" + std::to_string(tomorrow) + "</timestamp></x></message>"));
  ASSERT_TRUE(waitFor([&] { return prosody_.componentEvents("schedule").size() == 1; }));
  auto screen = std::make_shared<ManageScheduleViewController>();
  list().navigationController()->pushViewController(screen, false);
  ui_.settle();
  ASSERT_TRUE(waitFor([&] { return ui_.tableRows(screen->SchTable).size() == 1; })) << "the scheduler's list";
  const std::string scheduled = screen->ListScheduleAvaible()[0]["id"].asString();

  // Our message to Bob, on its way.
  auto toBob = addMessage(kBob, "for Bob only", 0, HistoryEventStatus_Outgoing);
  const std::string id = toBob->msgId();
  // No sender is written into these stanzas; the server stamps Carol's address on them, and that
  // is what our side has to judge by.
  auto stanzaFromCarol = [&](const std::string& attributes, const std::string& children) {
    carol_->xmppStream()->sendElement(
        *XMPPElement::parse("<message to='0911@sip' " + attributes + ">" + children + "</message>"));
  };
  const std::string schedule = "<x xmlns='jabber:x:schedule_event'/>";
  // If this list were taken, the screen's single row would carry the id "evil" instead of the
  // scheduled one.
  stanzaFromCarol("type='chat' id='c1'",
                  "<body>{\"list\":[{\"id\":\"evil\",\"to\":\"0933@sip\",\"type\":\"message\","
                  "\"message\":\"pwned\",\"timestamp\":\"1\"}]}</body>" + schedule);
  // Taking this or either of the next two would move the message's status on from Outgoing.
  stanzaFromCarol("id='" + id + "'", "<x xmlns='jabber:x:sevent'><sent/></x>");
  stanzaFromCarol("type='chat' id='c2'", "<body>{\"code\":2,\"id\":\"" + id + "\"}</body>" + schedule);
  stanzaFromCarol("id='c3'", "<x xmlns='jabber:x:event'><id>" + id + "</id><displayed/></x>");
  // An acceptance names the message by its fourth attribute; the server
  // orders them as it likes, so most of them name it.
  std::string naming = "type='chat' id='" + id + "'";
  // Sixteen attributes, "a" to "p", carry the message's id besides "id" itself, against the few
  // that do not.
  for (char a = 'a'; a <= 'p'; ++a) naming += std::string(" ") + a + "='" + id + "'";
  stanzaFromCarol(naming, "<body>{\"code\":1,\"id\":\"renamed\"}</body>" + schedule);
  // Her last stanza, a plain text, is taken after all the others.
  carol_->sendPTPTextMessage("that was all", "0911@sip", "carol-last");
  // That nothing happened cannot be waited for, so this text marks the end: stanzas from one
  // sender to one receiver arrive in order, and once it is in the history the earlier ones have
  // been handled.
  ASSERT_TRUE(waitFor([&] { return history_->eventWithMsgId("carol-last") != nullptr; })) << prosody_.serverLog();
  ui_.settle();

  EXPECT_EQ(toBob->status(), HistoryEventStatus_Outgoing);
  EXPECT_EQ(toBob->msgId(), id);
  // Looking up the old id must still give the same object; a rename would have left nothing under
  // it.
  EXPECT_EQ(std::dynamic_pointer_cast<NgnHistorySMSEvent>(history_->eventWithMsgId(id)), toBob);
  ASSERT_EQ(ui_.tableRows(screen->SchTable).size(), 1u) << "our schedule is the scheduler's";
  EXPECT_EQ(screen->ListScheduleAvaible()[0]["id"].asString(), scheduled);
  // The service keeps its own copy of the list, so it is checked apart from what the screen shows.
  ASSERT_TRUE(me_->ListSchedule().isArray());
  EXPECT_EQ(me_->ListSchedule()[size_t{0}]["id"].asString(), scheduled);

  // Bob's own read receipt counts.
  bob_->sendResponseMessage(id, kMe, "displayed");
  // The counterpart to the refusals: a "displayed" receipt for the same id does count when the
  // addressee sends it.
  ASSERT_TRUE(waitFor([&] { return toBob->status() == HistoryEventStatus_Read; }));
  EXPECT_EQ(toBob->msgId(), id);
}

}  // namespace
