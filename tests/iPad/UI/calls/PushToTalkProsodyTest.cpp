// Floor control against a real prosody: the users' chat services and a
// scripted "pushtt" participant (a second chat client signed in as
// "pushtt", so its nickname in the room is "pushtt") in one room. The
// participant broadcasts floor messages as the push-to-talk service does;
// its leaving and coming back are seen through the room's presences, which
// the chat service posts from its background thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "iPad/UI/calls/PTT_Room.h"
#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "tests/iPad/UI/app/ShellFixture.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"

namespace {

struct MainThreadRecorder : PTT_Room_Delegte {
  std::vector<std::string> calls;
  bool offMain = false;
  void note(const std::string& c) {
    offMain = offMain || !platform::dispatch::isMainThread();
    calls.push_back(c);
  }
  void onSpeakerChanged(PTT_Room& r) override { note("speaker:" + r.currentSpeaker()); }
  void onStatusChanged(PTT_Room& r) override { note("status:" + std::to_string(r.ptt_status())); }
};

class PushToTalkProsodyTest : public shelltest::ShellTest {
 protected:
  PushToTalkProsodyTest() : ShellTest(platform::test::PlatformTestEnv::MainClock::Real) {}
  void SetUp() override {
    ShellTest::SetUp();
    if (!peer_.started()) GTEST_SKIP() << "prosody did not start";
    engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, "0911");
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    room_.reset();
    bobRoom_.reset();
    for (auto& s : services_) s->logout();
    env_.runUntil([] { return false; }, platform::seconds(0.2));
    platform::dispatch::drainGlobal();
    services_.clear();
    ShellTest::TearDown();
  }
  std::shared_ptr<XMPPService> signIn(const std::string& user, const std::string& password) {
    auto s = XMPPService::create();
    s->setCertificateAuthorityFile(peer_.caFile());
    EXPECT_TRUE(s->login("127.0.0.1", peer_.port(), user, password));
    EXPECT_TRUE(waitFor([&] { return s->connected(); })) << peer_.serverLog();
    services_.push_back(s);
    return s;
  }
  bool waitFor(const std::function<bool()>& done, double seconds = 30) {
    return env_.runUntil(done, platform::seconds(seconds));
  }
  // The scripted service's floor message to the room.
  void broadcast(const std::string& body) {
    auto m = XMPPElement::make("message");
    m->addTextChild("body", body);
    m->addChild("extension")->addTextChild("type", "ptt");
    // The service may still be joining the room it was invited to (the
    // room tells the inviter first): nothing is sent until it has joined.
    bool sent = pushtt_->sendRoomMessage(m, roomAddress_, "") ||
                waitFor([&] { return pushtt_->sendRoomMessage(m, roomAddress_, ""); });
    ASSERT_TRUE(sent) << "the service never joined the room";
  }

  // Plays the push-to-talk service: each floor request it receives is
  // granted or released at once by a broadcast naming the requester.
  void scriptService() {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, xmppnotif::kReceivePTTMessage,
        [this](const platform::Notification& n) {
          auto m = n.objectAs<XMPPElement>();
          auto from = m ? XMPPJID::parse(m->attributeString("from")) : std::nullopt;
          if (!from || from->domain != "sip") return;  // its own broadcasts come back from the room
          std::string body = m->childText("body").value_or("");
          std::string command = body.substr(0, body.find('-'));
          if (command == "PUSH" || command == "PUSHCHAIRMAN") broadcast("PUSH-" + from->user);
          if (command == "RELEASE") broadcast("RELEASE-" + from->user);
        },
        pushtt_.get());
  }
  // A client's floor control; its requests reach the scripted service at its
  // account on this server (the test server has no "ptt" domain).
  std::unique_ptr<PTT_Room> clientRoom(const std::shared_ptr<XMPPService>& service, PTT_Room_Delegte* delegate) {
    auto room = std::make_unique<PTT_Room>();
    room->setChatService(service);
    room->setDelegate(delegate);
    room->setRoomId(XMPPService::getUserFromUri(roomAddress_));
    room->setSender([service](const XMPPElementPtr& m) {
      EXPECT_EQ(m->attributeString("to"), "pushtt@ptt");
      m->setAttribute("to", "pushtt@sip");
      service->sendPTPMessage(m, "", "");
    });
    return room;
  }

  xmpptest::ProsodyPeer peer_{{"0911:pw-one", "0922:pw-two", "pushtt:pw-ptt"}};
  std::vector<std::shared_ptr<XMPPService>> services_;
  std::shared_ptr<XMPPService> pushtt_;
  std::string roomAddress_;
  std::unique_ptr<PTT_Room> room_, bobRoom_;
};

TEST_F(PushToTalkProsodyTest, GrantsReleasesAndTheServiceLeavingReachTheRoom) {
  auto alice = signIn("0911", "pw-one");
  pushtt_ = signIn("pushtt", "pw-ptt");
  roomAddress_ = XMPPService::genRandGroupId("0911");
  alice->addWillInviteList(roomAddress_, {"pushtt@sip"}, "0911,Alice;pushtt,PTT");
  alice->xmppCreateOrJoinRoom(roomAddress_);
  ASSERT_TRUE(waitFor([&] {
    auto r = alice->searchRoomFromId(roomAddress_);
    return r && alice->isInPushToTalkSession(r);
  })) << "the service participant joins the room\n" << peer_.serverLog();

  MainThreadRecorder recorder;
  room_ = std::make_unique<PTT_Room>();
  room_->setChatService(alice);
  room_->setDelegate(&recorder);
  room_->setRoomId(XMPPService::getUserFromUri(roomAddress_));

  broadcast("PUSH-0911");
  ASSERT_TRUE(waitFor([&] { return room_->ptt_status() == PTTStatusTalking; }));
  EXPECT_EQ(room_->currentSpeaker(), "0911");
  broadcast("PUSH-0922");
  ASSERT_TRUE(waitFor([&] { return room_->ptt_status() == PTTStatusListening; }));
  EXPECT_EQ(room_->currentSpeaker(), "0922");
  broadcast("RELEASE-0922");
  ASSERT_TRUE(waitFor([&] { return room_->ptt_status() == PTTStatusIdle; }));

  auto left = std::chrono::steady_clock::now();
  pushtt_->leaveRoom(pushtt_->searchRoomFromId(roomAddress_));
  ASSERT_TRUE(waitFor([&] { return room_->ptt_status() == PTTStatusServiceOffline; }));
  pushtt_->xmppCreateOrJoinRoom(roomAddress_);
  ASSERT_TRUE(waitFor([&] { return room_->ptt_status() == PTTStatusIdle; }));

  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"speaker:0911", "speaker:0922", "status:0", "status:7",
                                                      "status:0"}));
  EXPECT_FALSE(recorder.offMain) << "the delegate hears presences on the main thread";
  // The leave's 2 s follow-up holds the room: let it run before signing out.
  waitFor([&] { return std::chrono::steady_clock::now() - left > std::chrono::milliseconds(2300); }, 5);
}

TEST_F(PushToTalkProsodyTest, TheFloorPassesBetweenTwoClients) {
  auto alice = signIn("0911", "pw-one");
  auto bob = signIn("0922", "pw-two");
  pushtt_ = signIn("pushtt", "pw-ptt");
  scriptService();
  roomAddress_ = XMPPService::genRandGroupId("0911");
  alice->addWillInviteList(roomAddress_, {"0922@sip", "pushtt@sip"}, "0911,Alice;0922,Bob;pushtt,PTT");
  alice->xmppCreateOrJoinRoom(roomAddress_);
  ASSERT_TRUE(waitFor([&] {
    auto a = alice->searchRoomFromId(roomAddress_), b = bob->searchRoomFromId(roomAddress_);
    return a && b && alice->isInPushToTalkSession(a) && bob->isInPushToTalkSession(b);
  })) << "both members and the service participant are in the room\n" << peer_.serverLog();

  MainThreadRecorder aliceSees, bobSees;
  room_ = clientRoom(alice, &aliceSees);
  bobRoom_ = clientRoom(bob, &bobSees);

  room_->requestSpeak();
  ASSERT_TRUE(waitFor([&] {
    return room_->ptt_status() == PTTStatusTalking && bobRoom_->ptt_status() == PTTStatusListening;
  }));
  EXPECT_EQ(bobRoom_->currentSpeaker(), "0911");
  room_->releaseSpeak();
  ASSERT_TRUE(waitFor([&] { return room_->ptt_status() == PTTStatusIdle && bobRoom_->ptt_status() == PTTStatusIdle; }));

  bobRoom_->requestSpeak();
  ASSERT_TRUE(waitFor([&] {
    return bobRoom_->ptt_status() == PTTStatusTalking && room_->ptt_status() == PTTStatusListening;
  }));
  EXPECT_EQ(room_->currentSpeaker(), "0922");
  EXPECT_EQ(aliceSees.calls, (std::vector<std::string>{"speaker:0911", "status:0", "speaker:0922"}));
  EXPECT_EQ(bobSees.calls, (std::vector<std::string>{"speaker:0911", "status:0", "speaker:0922"}));
}

}  // namespace
