// Incoming one-to-one chat through a real prosody: bob's chat service sends
// alice a text; alice's chat service hands the stanza to the message manager
// as the application delegate does, the manager posts the messaging event
// and answers "delivered" once it is stored; a second stanza with a stored
// id is dropped. A message alice read but had not stored when her
// connection ended is not lost: the server, never told it was handled,
// tells bob (or delivers it again).
// A server restart in the middle of a room chat: both come back online, in
// the room and present to each other; a message sent while the server was
// away shows as failed, one sent after arrives.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "messaging/NgnSMS.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPMessageManager.h"
#include "messaging/xmpp/XMPPService.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::test::PlatformTestEnv;

// The part of the application delegate the test needs: the chat service,
// and the hand-over of incoming chat stanzas to the message manager.
struct AppDelegate : iTulvexAppDelegate {
  std::shared_ptr<XMPPService> service;
  std::shared_ptr<XMPPService> xmppService() override { return service; }
};

class MessageManagerXmppPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.started());
    NgnEngine::Options options;
    options.documents = env_.home() / "Documents";
    std::filesystem::create_directories(options.documents);
    engine_ = NgnEngine::resetInstance(options);
    engine_->start();

    alice_ = signIn("0911", "pw-one");
    bob_ = signIn("0922", "pw-two");
    app_.service = alice_;
    iTulvexAppDelegate::setSharedInstance(&app_);
    bobRecorder_ = std::make_unique<xmpptest::Recorder>(bob_.get());

    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(
        this, xmppnotif::kGroupMessageIncoming,
        [](const platform::Notification& n) {
          if (auto m = n.objectAs<XMPPElement>()) iTulvexMessageManager::xmppChatMessageIncoming(*m);
        },
        alice_.get());
    // Stored as the application delegate stores every incoming message
    // (its sender too: a copy is known by sender and id), and confirmed
    // once stored.
    center.addObserver(this, kNgnMessagingEventArgs_Name, [this](const platform::Notification& n) {
      auto args = n.objectAs<NgnMessagingEventArgs>();
      if (!args) return;
      events_.push_back(args);
      auto entry = NgnHistoryEvent::createSMSEventWithStatus(
          HistoryEventStatus_Incoming, args->getExtraWithKey("username").asString(), args->payload().value_or(""),
          args->getExtraWithKey("contentType").asString());
      entry->setSender(args->getExtraWithKey("from").asString());
      entry->setMsgId(args->getExtraWithKey("msgId").asString());
      ASSERT_TRUE(args->confirmation());
      engine_->getHistoryService()->addReceivedEvent(entry, args->confirmation());
    });
  }

  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    iTulvexAppDelegate::setSharedInstance(nullptr);
    bobRecorder_.reset();
    for (auto& s : {alice_, bob_})
      if (s) s->logout();
    env_.runUntil([] { return false; }, platform::seconds(0.2));
    platform::dispatch::drainGlobal();
    alice_.reset();
    bob_.reset();
    NgnEngine::destroyInstance();
  }

  std::shared_ptr<XMPPService> signIn(const std::string& user, const std::string& password) {
    auto service = XMPPService::create();
    service->setCertificateAuthorityFile(peer_.caFile());
    EXPECT_TRUE(service->login("127.0.0.1", peer_.port(), user, password));
    EXPECT_TRUE(env_.runUntil([&] { return service->connected(); }, platform::seconds(10))) << peer_.serverLog();
    return service;
  }

  // Delivered receipts bob has received for `id`.
  int receiptsFor(const std::string& id) {
    int n = 0;
    for (const auto& p : bobRecorder_->all()) {
      auto m = std::dynamic_pointer_cast<XMPPElement>(p.object);
      if (p.name == xmppnotif::kGroupMessageIncoming && m && XMPPMessageManager::isDeliveryReceipt(*m) &&
          m->elementForName("x", xmppns::kEvent)->childText("id") == id)
        ++n;
    }
    return n;
  }

  PlatformTestEnv env_{PlatformTestEnv::MainClock::Real};
  xmpptest::ProsodyPeer peer_{{"0911:pw-one", "0922:pw-two"}};
  NgnEngine* engine_ = nullptr;
  AppDelegate app_;
  std::shared_ptr<XMPPService> alice_;
  std::shared_ptr<XMPPService> bob_;
  std::unique_ptr<xmpptest::Recorder> bobRecorder_;
  std::vector<std::shared_ptr<NgnMessagingEventArgs>> events_;
};

TEST_F(MessageManagerXmppPeerTest, AnIncomingTextIsPostedOnceAndAnsweredDeliveredOnce) {
  bob_->sendPTPTextMessage("hello alice", "0911@sip", "chat-1");
  ASSERT_TRUE(env_.runUntil([&] { return receiptsFor("chat-1") == 1; }, platform::seconds(10))) << peer_.serverLog();
  ASSERT_EQ(events_.size(), 1u);
  const auto& e = *events_[0];
  EXPECT_EQ(e.sessionId(), 100);
  EXPECT_EQ(e.eventType(), MESSAGING_EVENT_INCOMING);
  EXPECT_EQ(e.sipPhrase(), "Incoming Request.");
  EXPECT_EQ(e.payload().value_or(""), "hello alice");
  EXPECT_EQ(e.getExtraWithKey("contentType").asString(), "text/plain");
  EXPECT_EQ(e.getExtraWithKey("username").asString(), "0922");
  EXPECT_EQ(e.getExtraWithKey("from").asString(), "0922@sip");
  EXPECT_EQ(e.getExtraWithKey("msgId").asString(), "chat-1");
  EXPECT_EQ(e.getExtraWithKey("time").asString(), "");  // not a delayed (offline) message

  // The same id again is dropped: no event and no receipt. A new message
  // behind it shows when everything before it has been handled.
  bob_->sendPTPTextMessage("hello alice", "0911@sip", "chat-1");
  bob_->sendPTPTextMessage("second", "0911@sip", "chat-2");
  ASSERT_TRUE(env_.runUntil([&] { return receiptsFor("chat-2") == 1; }, platform::seconds(10)));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1]->payload().value_or(""), "second");
  EXPECT_EQ(receiptsFor("chat-1"), 1);
}

// The server counts a message as delivered only once alice acknowledges it,
// and she does only once it is stored. One she read but had not stored
// when her connection ended comes back to bob as undelivered (or, with
// offline storage, to her at her next sign-in); one she stored does not.
TEST_F(MessageManagerXmppPeerTest, AMessageReadButNotYetStoredWhenTheConnectionEndsIsNotLost) {
  bob_->sendPTPTextMessage("stored", "0911@sip", "chat-stored");
  ASSERT_TRUE(env_.runUntil([&] { return receiptsFor("chat-stored") == 1; }, platform::seconds(10)))
      << peer_.serverLog();

  engine_->getHistoryService()->setReceivedCommitDelay(platform::seconds(600));
  bob_->sendPTPTextMessage("read, not stored", "0911@sip", "chat-held");
  ASSERT_TRUE(env_.runUntil([&] { return events_.size() == 2; }, platform::seconds(10))) << peer_.serverLog();
  env_.runUntil([] { return false; }, platform::seconds(0.5));
  EXPECT_EQ(receiptsFor("chat-held"), 0) << "confirmed before it was stored";

  auto bouncedToBob = [&](const std::string& id) {
    for (const auto& p : bobRecorder_->all()) {
      auto m = std::dynamic_pointer_cast<XMPPElement>(p.object);
      if (m && m->attributeString("type") == "error" && m->attributeString("id") == id) return true;
    }
    return false;
  };
  alice_->logout();
  bool bounced = env_.runUntil([&] { return bouncedToBob("chat-held"); }, platform::seconds(10));
  if (!bounced) {
    // Kept for alice instead: delivered again at her next sign-in, where the
    // copy she still holds unstored is not taken twice; once the held-back
    // write runs, the message is in the history once.
    engine_->getHistoryService()->setReceivedCommitDelay(platform::Duration{});
    ASSERT_TRUE(alice_->login("127.0.0.1", peer_.port(), "0911", "pw-one"));
    env_.runUntil([] { return false; }, platform::seconds(2));
    engine_->getHistoryService()->commitReceived();
    int stored = 0;
    for (const auto& [id, e] : engine_->getHistoryService()->events())
      stored += e->msgId() == "chat-held";
    EXPECT_EQ(stored, 1) << "neither bounced to bob nor stored once: lost or doubled\n" << peer_.serverLog();
  }
  EXPECT_FALSE(bouncedToBob("chat-stored"));
}

TEST_F(MessageManagerXmppPeerTest, AfterAServerRestartRoomsAndPresenceComeBackAndNoMessageIsLostSilently) {
  xmpptest::Recorder aliceRecorder(alice_.get());
  std::string room = XMPPService::genRandGroupId("0911");
  alice_->addWillInviteList(room, {"0922@sip"}, "0911,Alice;0922,Bob");
  alice_->xmppCreateOrJoinRoom(room);
  ASSERT_TRUE(env_.runUntil([&] { return bobRecorder_->count("XMPP_ROOM_DID_JOIN", room) == 1; },
                            platform::seconds(30)))
      << peer_.serverLog();
  ASSERT_NE(alice_->searchRoomFromId(room), nullptr);
  platform::dispatch::drainGlobal();  // the room backups' store stanzas
  env_.runUntil([] { return false; }, platform::seconds(0.5));
  auto send = [&](const std::string& text, const std::string& id) {
    auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, room, NgnSMS::textSMS(text));
    entry->setMsgId(id);
    iTulvexMessageManager::sendMessage(entry);
    engine_->getHistoryService()->addEvent(entry);
    return entry;
  };

  peer_.stop();
  ASSERT_TRUE(env_.runUntil([&] { return !alice_->connected() && !bob_->connected(); }, platform::seconds(30)));
  auto whileDown = send("while the server is away", "room-down");
  EXPECT_EQ(whileDown->status(), HistoryEventStatus_Failed);
  EXPECT_EQ(whileDown->messageStatus(), MessageStatus_UploadFailed);

  auto presencesOfAlice = [&] {
    int n = 0;
    for (const auto& p : bobRecorder_->all())
      if (p.name == xmppnotif::kReceivePresence && (p.text.find("from=\"0911@sip/") != std::string::npos ||
                                                    p.text.find("from=\"" + room + "/0911\"") != std::string::npos))
        ++n;
    return n;
  };
  aliceRecorder.clear();
  bobRecorder_->clear();
  ASSERT_TRUE(peer_.restart());
  ASSERT_TRUE(env_.runUntil([&] { return alice_->connected() && bob_->connected(); }, platform::seconds(30)))
      << peer_.serverLog();
  // Both are back in the room, and bob sees alice present again.
  ASSERT_TRUE(env_.runUntil(
      [&] { return alice_->searchRoomFromId(room) != nullptr && bob_->searchRoomFromId(room) != nullptr; },
      platform::seconds(30)))
      << peer_.serverLog();
  EXPECT_TRUE(env_.runUntil([&] { return presencesOfAlice() > 0; }, platform::seconds(20)));

  auto after = send("after the restart", "room-up");
  EXPECT_EQ(after->messageStatus(), MessageStatus_SentToServer);
  ASSERT_TRUE(env_.runUntil(
      [&] { return bobRecorder_->stanzaWithBody("GROUP_MESSAGE_IMCOMMING", "after the restart") != nullptr; },
      platform::seconds(20)))
      << peer_.serverLog();
  EXPECT_EQ(bobRecorder_->stanzaWithBody("GROUP_MESSAGE_IMCOMMING", "while the server is away"), nullptr);
  auto stored = std::dynamic_pointer_cast<NgnHistorySMSEvent>(engine_->getHistoryService()->eventWithMsgId("room-down"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->status(), HistoryEventStatus_Failed);
}

}  // namespace
