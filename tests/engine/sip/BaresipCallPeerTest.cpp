// Calls of the engine (registered as alice at kamailio on loopback) with
// baresip (registered as carol or dave: a user per test, since a killed
// baresip leaves its registration behind): baresip calls, the engine answers, holds and
// resumes both ways, sends DTMF, and refuses baresip's second call while the first is up; the
// engine's own call is cancelled while baresip rings.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnAVSession.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tests/stack/support/BaresipPeer.h"

namespace {

using enginetest::Posted;

class BaresipCallPeerTest : public enginetest::SipPeerFixture {
 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    registerAs("alice");
  }

  std::shared_ptr<NgnInviteEventArgs> waitInvite(NgnInviteEventType type, NgnSessionId id = 0) {
    auto found = waitPosted(
        [&](const Posted& p) {
          auto e = p.as<NgnInviteEventArgs>();
          return e && e->eventType() == type && (id == 0 || e->sessionId() == id);
        },
        15);
    return found ? found->as<NgnInviteEventArgs>() : nullptr;
  }
  size_t countInvite(NgnInviteEventType type) {
    env_.runUntilIdle();
    return std::count_if(posted_.begin(), posted_.end(), [type](const Posted& p) {
      auto e = p.as<NgnInviteEventArgs>();
      return e && e->eventType() == type;
    });
  }
};

TEST_F(BaresipCallPeerTest, AnsweredCallHoldsResumesAndASecondOneIsOfferedBesideIt) {
  ASSERT_TRUE(startBaresip("carol"));
  baresip_->command("/dial sip:alice@127.0.0.1");
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << baresip_->log();
  auto av = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(av);
  EXPECT_EQ(av->getRemotePartyUri(), "sip:carol@127.0.0.1");
  EXPECT_NE(av->remoteUserAgent().value_or("").find("baresip"), std::string::npos)
      << av->remoteUserAgent().value_or("");
  ASSERT_TRUE(baresip_->waitForText("180 Ringing", 10000)) << baresip_->log();

  ASSERT_TRUE(av->acceptCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED, av->getId())) << baresip_->log();
  EXPECT_EQ(av->getState(), INVITE_STATE_INCALL);
  ASSERT_TRUE(baresip_->waitForText("established", 10000)) << baresip_->log();

  // Dial-pad digits reach baresip as telephone events.
  ASSERT_TRUE(av->sendDTMF(1));
  ASSERT_TRUE(av->sendDTMF(11));
  EXPECT_TRUE(baresip_->waitForText("received event: '1' (end=1)", 10000)) << baresip_->log();
  EXPECT_TRUE(baresip_->waitForText("received event: '#' (end=1)", 10000)) << baresip_->log();
  EXPECT_TRUE(av->setMute(true));
  EXPECT_TRUE(av->isMuted());

  // baresip dials again while the call is up: one call at a time, so the
  // second is refused busy and shown nowhere, the first call going on.
  baresip_->command("/dial sip:alice@127.0.0.1");
  ASSERT_TRUE(baresip_->waitForText("486 Busy Here", 10000)) << baresip_->log();
  EXPECT_EQ(countInvite(INVITE_EVENT_INCOMING), 1u);
  EXPECT_EQ(av->getState(), INVITE_STATE_INCALL);

  ASSERT_TRUE(av->holdCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_LOCAL_HOLD_OK, av->getId())) << baresip_->log();
  EXPECT_TRUE(av->isLocalHeld());
  ASSERT_TRUE(av->resumeCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_LOCAL_RESUME_OK, av->getId())) << baresip_->log();
  EXPECT_FALSE(av->isLocalHeld());

  baresip_->command("/hold");
  ASSERT_TRUE(waitInvite(INVITE_EVENT_REMOTE_HOLD, av->getId())) << baresip_->log();
  EXPECT_TRUE(av->isRemoteHeld());
  baresip_->command("/resume");
  ASSERT_TRUE(waitInvite(INVITE_EVENT_REMOTE_RESUME, av->getId())) << baresip_->log();
  EXPECT_FALSE(av->isRemoteHeld());

  baresip_->command("/hangup");
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, av->getId())) << baresip_->log();
  EXPECT_EQ(av->getState(), INVITE_STATE_TERMINATED);
}

TEST_F(BaresipCallPeerTest, OwnCallIsCancelledWhileItRings) {
  ASSERT_TRUE(startBaresip("dave"));
  auto av = NgnAVSession::makeAudioCallWithRemoteParty("dave", sip_->getSipStack());
  ASSERT_TRUE(av);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_RINGING, av->getId())) << baresip_->log();
  ASSERT_TRUE(av->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, av->getId())) << baresip_->log();
  // baresip reports a cancelled incoming call as closed by the peer.
  ASSERT_TRUE(baresip_->waitForText("session closed: Connection reset by peer", 10000)) << baresip_->log();
  EXPECT_EQ(countInvite(INVITE_EVENT_CONNECTED), 0u);
}

// The engine's sound service knows when a call is up: outside a call a
// route change puts the user's loudspeaker choice back, during the call the
// choice follows the route.
TEST_F(BaresipCallPeerTest, LoudspeakerFollowsTheRouteOnlyDuringACall) {
  using platform::audio::RouteChangeReason;
  auto device = std::make_shared<platform::audio::RecordingAudioDevice>();
  device->setRoute(std::string("SpeakerAndMicrophone"));
  platform::audio::AudioDevice::setShared(device);
  struct RestoreDevice {
    ~RestoreDevice() { platform::audio::AudioDevice::setShared(nullptr); }
  } restore;
  NgnSoundService* sound = engine_->getSoundService();
  ASSERT_TRUE(sound->isSpeakerEnabled());

  device->simulateRouteChange(std::string("ReceiverAndMicrophone"), RouteChangeReason::Override);
  EXPECT_TRUE(sound->isSpeakerEnabled()) << "no call: the loudspeaker is put back";

  ASSERT_TRUE(startBaresip("carol"));
  baresip_->command("/dial sip:alice@127.0.0.1");
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << baresip_->log();
  auto av = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(av);
  ASSERT_TRUE(av->acceptCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED, av->getId())) << baresip_->log();

  device->simulateRouteChange(std::string("ReceiverAndMicrophone"), RouteChangeReason::Override);
  EXPECT_FALSE(sound->isSpeakerEnabled()) << "in a call the choice follows the route";
  device->simulateRouteChange(std::string("SpeakerAndMicrophone"), RouteChangeReason::Override);
  EXPECT_TRUE(sound->isSpeakerEnabled());

  baresip_->command("/hangup");
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, av->getId())) << baresip_->log();
  ASSERT_FALSE(NgnAVSession::hasActiveSession());
  device->simulateRouteChange(std::string("ReceiverAndMicrophone"), RouteChangeReason::Override);
  EXPECT_TRUE(sound->isSpeakerEnabled()) << "after the call the loudspeaker is put back";
}

}  // namespace
