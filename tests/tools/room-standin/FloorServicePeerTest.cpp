// The push-to-talk floor service on a real prosody: the chat screen's
// invitation of "pushtt@ptt" seats it in the room, which the client then
// knows for a push-to-talk room; the members of the room's call (as the room
// server reports them) get the floor as they ask for it; the last one's
// leaving ends the room's push-to-talk.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "messaging/xmpp/XMPPRoom.h"
#include "messaging/xmpp/XMPPService.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/PlatformTestEnv.h"
#include "tools/room-standin/PttFloor.h"
#include "tools/xmpp/ComponentStream.h"

namespace {

class FloorServicePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.started());
    handlers_.online = [this] {
      online_ = true;
      floor_.online();
    };
    handlers_.stanza = [this](const xmppcomponent::Node& s) { floor_.stanza(s); };
    handlers_.idle = [this] {
      if (stopping_) stream_.send("</stream:stream>");
    };
    component_ = std::thread([this] {
      while (!stopping_) {
        stream_.serve("127.0.0.1", peer_.componentPort(), handlers_);
        for (int i = 0; i < 3 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    ASSERT_TRUE(waitFor([&] { return online_.load(); }, 20)) << "the component was not taken\n" << peer_.serverLog();
    service_ = XMPPService::create();
    service_->setCertificateAuthorityFile(peer_.caFile());
    recorder_ = std::make_unique<xmpptest::Recorder>(service_.get());
    ASSERT_TRUE(service_->login("127.0.0.1", peer_.port(), "0101", "secret"));
    ASSERT_TRUE(waitFor([&] { return service_->connected(); }, 30)) << peer_.serverLog();
  }
  void TearDown() override {
    if (service_) service_->logout();
    env_.runUntil([] { return false; }, platform::seconds(0.2));
    platform::dispatch::drainGlobal();
    stopping_ = true;
    if (component_.joinable()) component_.join();
  }

  bool waitFor(const std::function<bool()>& predicate, double seconds) {
    return env_.runUntil(predicate, platform::seconds(seconds));
  }
  // A floor request as the push-to-talk screen sends it.
  void ask(const std::string& command, const std::string& room) {
    auto m = XMPPElement::make("message");
    m->setAttribute("type", "chat");
    m->setAttribute("to", "pushtt@ptt");
    m->addTextChild("body", command + "-" + room + "@conference.sip");
    m->addChild("extension")->addTextChild("type", "ptt");
    m->addTextChild("chairman", "YES");
    service_->sendPTPMessage(m, "", "");
  }
  bool floorMessage(const std::string& body) {
    return recorder_->stanzaWithBody(xmppnotif::kReceivePTTMessage, body) != nullptr;
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  xmpptest::ProsodyPeer peer_{{"0101:secret"}};
  xmppcomponent::ComponentStream stream_{"ptt", peer_.componentSecret()};
  rooms::PttFloor floor_{[this](const std::string& xml) { stream_.send(xml); }, "ptt"};
  xmppcomponent::ComponentStream::Handlers handlers_;
  std::atomic<bool> online_{false}, stopping_{false};
  std::thread component_;
  std::shared_ptr<XMPPService> service_;
  std::unique_ptr<xmpptest::Recorder> recorder_;
};

TEST_F(FloorServicePeerTest, InvitedIntoARoomItGrantsTheFloorAndEndsWithTheLastMember) {
  std::string address = XMPPService::genRandGroupId("0101");
  // The push-to-talk call names the room by its id alone.
  std::string room = XMPPService::getUserFromUri(address);
  service_->xmppCreateOrJoinRoom(address);
  ASSERT_TRUE(waitFor([&] { return recorder_->count("XMPP_ROOM_DID_JOIN", address) == 1; }, 30));
  ASSERT_FALSE(service_->getRoomPTTFlag(address));
  auto joined = service_->searchRoomFromId(address);
  ASSERT_TRUE(joined);
  joined->inviteUser(XMPPJID{"pushtt", "ptt", ""}, "");
  ASSERT_TRUE(waitFor([&] { return service_->getRoomPTTFlag(address); }, 20))
      << "the service takes its seat and says so\n" << peer_.serverLog();

  // The room server reports the user's call to the room.
  floor_.memberJoined(room, "0101");
  ASSERT_TRUE(waitFor([&] { return floorMessage("CHAIRMAN-" + room + "@conference.sip"); }, 20));
  ASSERT_TRUE(waitFor([&] { return floorMessage("PARTICIPANTS-[0101]-" + room + "@conference.sip-0101"); }, 20));
  ask("PUSHCHAIRMAN", room);
  ASSERT_TRUE(waitFor([&] { return floorMessage("PUSH-0101"); }, 20)) << "the grant comes from the room";
  EXPECT_NE(recorder_->stanzaWithBody(xmppnotif::kReceivePTTMessage, "PUSH-0101")->attributeString("from").find(room),
            std::string::npos);
  ask("RELEASE", room);
  ASSERT_TRUE(waitFor([&] { return floorMessage("RELEASE-0101"); }, 20));
  EXPECT_EQ(floor_.speaker(room), "");

  floor_.memberLeft(room, "0101");
  ASSERT_TRUE(waitFor([&] { return !service_->getRoomPTTFlag(address); }, 20)) << "DISCARD ends the room's push-to-talk";
}

}  // namespace
