// The engine's call with "MEDIA_AUDIO_TRANSPORT_TCP_2" set: the SIP service
// registers at a scripted peer (registrar and callee in one), the call
// offers "tcp/proxy" and one "kdcand", the peer answers with the media
// proxy (which echoes the audio), the proxy gets the setup message, and the
// call moves to UDP with NgnAVSession::setMediaProtocol.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/media-tcp/TcpPeers.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/support/PlatformTestEnv.h"
#include "tools/media-proxy/MediaProxy.h"

namespace {

// Runs the whole engine on loopback against a scripted peer, a media proxy and a UDP echo. SetUp
// starts the proxy first, since the peer's answers read its port, then the engine, and leaves the
// account registered. Notification observers append registration and invite events to one list,
// which the wait helpers search while they run the main loop. Each test places a call, proves
// audio by growing packet counts and then switches transport, so a step may rely on the event
// awaited before it.
class TcpEngineCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proxy_.start());
    // The answer depends only on the offer's transport, so a later offer without " tcp/proxy "
    // leads the same call to the UDP echo.
    peer_ = std::make_unique<tcptest::ScriptedPeer>([this](const std::string& offer) {
      if (offer.find(" tcp/proxy ") != std::string::npos) return tcptest::answerSdp("tcp/proxy", proxy_.port(), true);
      return tcptest::answerSdp("RTP/AVP", echo_.port(), false);
    });
    auto engine = stacktest::startEngine(env_.home());
    engine_ = engine.engine;
    config_ = engine.config;
    sip_ = engine.sip;
    // Observers are added before registerIdentity, so the registration result cannot be posted
    // unseen. Passing this as the observer lets TearDown remove both with one call.
    for (const char* name : {kNgnRegistrationEventArgs_Name, kNgnInviteEventArgs_Name}) {
      platform::NotificationCenter::defaultCenter().addObserver(
          this, name, [this](const platform::Notification& n) { posted_.push_back(n.object); });
    }
    stacktest::setLoopbackAccount(*config_, "alice", "secret", peer_->port());
    config_->setBoolWithKey(MEDIA_AUDIO_TRANSPORT_TCP_2, true);
    ASSERT_EQ(sip_->registerIdentity(), 1);
    // Both event kinds share posted_, so the cast gives null for an invite event and the match
    // moves on.
    ASSERT_TRUE(waitFor([](const std::shared_ptr<platform::Object>& o) {
      auto e = std::dynamic_pointer_cast<NgnRegistrationEventArgs>(o);
      return e && e->eventType() == REGISTRATION_OK;
    }));
  }
  // Also runs when SetUp stopped early, hence the null check. The observer goes before the engine
  // is destroyed, so events posted during shutdown no longer reach this fixture. The TCP default
  // is static and would otherwise carry over into later tests.
  void TearDown() override {
    if (sip_) sip_->stop();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
    MediaSessionMgr::defaultsSetAudioTcpEnabled(false);
  }

  // Runs the main loop until a posted event matches.
  bool waitFor(const std::function<bool(const std::shared_ptr<platform::Object>&)>& match) {
    // Starts at zero on each call, so an event posted before the wait began still matches. It also
    // means that waiting twice for the same type finds the first event again, and that the order
    // of two events is not checked.
    size_t seen = 0;
    return env_.runUntil(
        [&] {
          for (; seen < posted_.size(); ++seen)
            if (match(posted_[seen])) return true;
          return false;
        },
        platform::seconds(8));
  }
  bool waitInvite(NgnInviteEventType type) {
    return waitFor([type](const std::shared_ptr<platform::Object>& o) {
      auto e = std::dynamic_pointer_cast<NgnInviteEventArgs>(o);
      return e && e->eventType() == type;
    });
  }
  // Runs the main loop while the call's received packets grow by ten.
  bool flowing(MediaSessionMgr* mgr) {
    auto received = [mgr] { return mgr->audioSession()->rtpStats().packetsReceived; };
    // Counting from the value at entry leaves out packets of an earlier transport: with 37
    // received so far, 47 are needed.
    uint32_t before = received();
    return env_.runUntil([&] { return received() >= before + 10; }, platform::seconds(8));
  }

  tools::MediaProxy proxy_{{"127.0.0.1", 0, true}};
  tcptest::UdpEcho echo_;
  // Declared after the proxy and the echo, so it is destroyed before them, and its answer callback
  // reads both.
  std::unique_ptr<tcptest::ScriptedPeer> peer_;
  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  NgnEngine* engine_ = nullptr;
  NgnConfigurationService* config_ = nullptr;
  NgnSipService* sip_ = nullptr;
  std::vector<std::shared_ptr<platform::Object>> posted_;
};

TEST_F(TcpEngineCallTest, CallOffersTcpProxyCarriesAudioThroughItAndMovesToUdp) {
  auto av = NgnAVSession::makeAudioCallWithRemoteParty(peer_->uri(), sip_->getSipStack());
  ASSERT_TRUE(av);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED));
  auto offers = peer_->offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_NE(offers[0].find(" tcp/proxy "), std::string::npos) << offers[0];
  // Equal first and last positions mean there is no second kdcand. They would also be equal with
  // none at all, which the next check rules out.
  EXPECT_EQ(offers[0].find("a=kdcand:"), offers[0].rfind("a=kdcand:"));
  EXPECT_NE(offers[0].find("a=kdcand:H 1 UDP 2130706430 "), std::string::npos);
  // The setup message reaches the proxy on its own connection, so it may arrive after the
  // connected event and has to be waited for.
  ASSERT_TRUE(env_.runUntil([&] { return proxy_.setups().size() == 1; }, platform::seconds(8)));
  EXPECT_EQ(proxy_.setups()[0].from, "alice");
  EXPECT_EQ(proxy_.setups()[0].to, "peer");

  MediaSessionMgr* mgr = av->getMediaSessionMgr();
  ASSERT_NE(mgr, nullptr);
  ASSERT_TRUE(flowing(mgr));
  EXPECT_EQ(mgr->sessionGetInt32(1, "tcp"), 1);

  ASSERT_TRUE(av->setMediaProtocol(false, false));
  ASSERT_TRUE(waitInvite(INVITE_EVENT_MEDIA_UPDATING));
  ASSERT_TRUE(waitInvite(INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED));
  EXPECT_EQ(mgr->sessionGetInt32(1, "tcp"), 0);
  // Taken after the switch, so growth shows that the packets now counted by flowing pass through
  // the echo.
  uint64_t echoed = echo_.echoed();
  ASSERT_TRUE(flowing(mgr));
  EXPECT_GT(echo_.echoed(), echoed);
  ASSERT_TRUE(av->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED));
}

TEST_F(TcpEngineCallTest, ProxyGoingAwayFailsTheTransportAndTheCallGoesOnOverUdp) {
  auto av = NgnAVSession::makeAudioCallWithRemoteParty(peer_->uri(), sip_->getSipStack());
  ASSERT_TRUE(av);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED));
  MediaSessionMgr* mgr = av->getMediaSessionMgr();
  ASSERT_NE(mgr, nullptr);
  ASSERT_TRUE(flowing(mgr));
  // Stopped only once audio flows, so an established media connection breaks rather than a first
  // connect failing.
  proxy_.stop();
  ASSERT_TRUE(waitInvite(INVITE_EVENT_MEDIA_TRANSPORT_FAILED));
  // Losing the transport must not end the call, because the switch to UDP below is made on this
  // same session.
  EXPECT_TRUE(av->isConnected());
  ASSERT_TRUE(av->setMediaProtocol(false, false));
  ASSERT_TRUE(waitInvite(INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED));
  ASSERT_TRUE(flowing(mgr));
  EXPECT_TRUE(av->isConnected());
  ASSERT_TRUE(av->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED));
}

}  // namespace
