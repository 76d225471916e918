// A push-to-talk call through kamailio (alice on loopback) to baresip playing
// the push-to-talk server's room "carol": the screen mutes the live call's
// microphone, a floor grant unmutes it, releasing the talk button mutes it
// again and sends RELEASE, and the call's end closes the screen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/PTT_Room.h"
#include "iPad/UI/calls/PushToTalkViewController.h"
#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/ui/TestHarness.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tests/stack/support/BaresipPeer.h"

namespace {

namespace ui = platform::ui;

// Places a real audio call to a baresip peer and checks that the push-to-talk screen opens and
// shuts its microphone as the floor changes. The SIP side is live, but floor messages are not:
// floor() posts them as if the room had sent them, and the room's sender is replaced by one that
// records bodies. touch() presses or releases the talk button through the window. Waiting is done
// by running the main loop, which moves both the call and the screen on.
class PushToTalkPeerTest : public enginetest::SipPeerFixture {
 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    // The skip leaves SetUp at once, before registering, but TearDown still runs. That is why it
    // has to cope with a missing screen and peer.
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    registerAs("alice");
  }
  void TearDown() override {
    if (screen_) {
      if (auto call = screen_->avSession()) call->hangUpCall();
      screen_->hide();
      // The condition is never met, so this simply runs the loop for half a second, giving the
      // hang-up and the closing window time before the screen is released.
      run([] { return false; }, 0.5);
      screen_.reset();
    }
    baresip_.reset();
    SipPeerFixture::TearDown();
  }
  bool run(const std::function<bool()>& done, double seconds = 15) { return ui_.runUntil(done, seconds); }
  void floor(const std::string& body) {
    auto m = XMPPElement::make("message");
    m->setAttribute("from", "carol@conference.sip/pushtt");
    m->addTextChild("body", body);
    m->addChild("extension")->addTextChild("type", "ptt");
    platform::NotificationCenter::defaultCenter().post(xmppnotif::kReceivePTTMessage, nullptr, m);
    ui_.settle();
  }
  void touch(ui::Touch::Phase phase) {
    ui::Touch t;
    t.phase = phase;
    // The window takes points in its own coordinates, so a point inside the button is converted
    // first. Equal current and previous points mean a touch that has not moved.
    t.location = t.previousLocation = screen_->tor->convertPoint({95, 95}, nullptr);
    screen_->window()->sendTouch(t);
    if (phase == ui::Touch::Phase::Began) run([] { return false; }, 0.3);
    ui_.settle();
  }

  ui::testing::UiHarness ui_;
  std::unique_ptr<stacktest::BaresipPeer> baresip_;
  std::shared_ptr<PushToTalkViewController> screen_;
  std::vector<std::string> sent_;
};

TEST_F(PushToTalkPeerTest, TheFloorDrivesTheMicrophoneOfALiveCall) {
  stacktest::BaresipOptions options;
  options.user = "carol";
  options.autoAnswer = true;
  std::string error;
  baresip_ = stacktest::BaresipPeer::start(env_.root().string() + "/baresip", peer_->port(), options, &error);
  ASSERT_TRUE(baresip_) << error;

  auto call = NgnAVSession::makeAudioCallWithRemoteParty("sip:carol@127.0.0.1#ptt_!!!", sip_->getSipStack(),
                                                         /*noHistory=*/true);
  ASSERT_TRUE(call);
  screen_ = std::make_shared<PushToTalkViewController>();
  screen_->setStrRoomPTT("carol");
  screen_->setStrServer("127.0.0.1");
  screen_->setSessionId(call->getId());
  screen_->setAvSession(call);
  screen_->show();
  ui_.settle();
  screen_->pttRoom()->setSender([this](const XMPPElementPtr& m) { sent_.push_back(*m->childText("body")); });

  // Waits for the button as well as the call, since a press on a disabled button would request
  // nothing.
  ASSERT_TRUE(run([&] { return call->getState() == INVITE_STATE_INCALL && screen_->tor->isEnabled(); }))
      << baresip_->log();
  EXPECT_TRUE(call->isMuted()) << "members listen until they hold the floor";
  EXPECT_EQ(screen_->userIsTalking->text(), "");

  touch(ui::Touch::Phase::Began);
  EXPECT_EQ(sent_, std::vector<std::string>{"PUSH-carol@conference.sip"});
  // Pressing merely asks for the floor. The microphone opens on the grant, not on the touch.
  EXPECT_TRUE(call->isMuted());
  floor("PUSH-alice");
  EXPECT_FALSE(call->isMuted());
  EXPECT_EQ(screen_->userIsTalking->text(), "You are talking now");
  touch(ui::Touch::Phase::Ended);
  // Muted as soon as the button is let go, without waiting for the room's RELEASE, which is
  // delivered further down.
  EXPECT_TRUE(call->isMuted());
  EXPECT_EQ(sent_.back(), "RELEASE-carol@conference.sip");

  // Another member's grant keeps the microphone shut.
  floor("RELEASE-alice");
  floor("PUSH-bob");
  EXPECT_TRUE(call->isMuted());

  baresip_->command("/hangup");
  // The session is dropped first and the window's controller goes later, so the two are awaited in
  // turn.
  ASSERT_TRUE(run([&] { return !screen_->avSession(); }, 10)) << "closed after the call's end";
  EXPECT_TRUE(run([&] { return !screen_->window()->rootViewController(); }, 2)) << "the window fades out";
}

}  // namespace
