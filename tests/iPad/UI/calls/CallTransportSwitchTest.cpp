// A real transport switch started from a call's page: the engine calls a
// scripted peer (registrar and callee in one) whose answers send media over
// UDP to an echo, or over TCP to the test media proxy (echoing); the page's
// switch moves the running call to TCP through the proxy and the audio keeps
// coming back.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "platform/ui/TestHarness.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/media-tcp/TcpPeers.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/support/PlatformTestEnv.h"
#include "tools/media-proxy/MediaProxy.h"

namespace {

// Builds a whole call in one process: a media proxy, a UDP echo and a scripted SIP peer on one
// side, the engine and its call page on the other. Engine notifications fill registered_ and
// events_, and the test waits on these, and on the echo's and proxy's counters, by running the UI
// loop under a time limit. SetUp has to start the proxy before a call can be answered with its
// port, and has to be registered before the test places a call. TearDown puts the pages away
// before it stops SIP and destroys the engine.
constexpr int kAudio = 1;

class CallTransportSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proxy_.start());
    // The offer's text picks the answer. A media line such as "m=audio 4000 tcp/proxy 0" contains
    // the profile between spaces and gets the proxy's port; an offer without it gets the echo's
    // port. The same peer thus serves both the first offer and the one made by the switch.
    peer_ = std::make_unique<tcptest::ScriptedPeer>([this](const std::string& offer) {
      if (offer.find(" tcp/proxy ") != std::string::npos) return tcptest::answerSdp("tcp/proxy", proxy_.port(), true);
      return tcptest::answerSdp("RTP/AVP", echo_.port(), false);
    });
    auto engine = stacktest::startEngine(env_.home());
    engine_ = engine.engine;
    sip_ = engine.sip;
    // Both observers are in place before registerIdentity, so a quick answer cannot be missed.
    // They capture this, so TearDown has to remove them before the fixture goes.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
          auto e = std::dynamic_pointer_cast<NgnRegistrationEventArgs>(n.object);
          // Once true it stays true: a later event of another type does not clear it.
          registered_ = registered_ || (e && e->eventType() == REGISTRATION_OK);
        });
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) {
          if (auto e = std::dynamic_pointer_cast<NgnInviteEventArgs>(n.object)) events_.push_back(e->eventType());
        });
    stacktest::setLoopbackAccount(*engine.config, "alice", "secret", peer_->port());
    ASSERT_EQ(sip_->registerIdentity(), 1);
    ASSERT_TRUE(run([this] { return registered_; }));
  }
  void TearDown() override {
    for (auto& [id, page] : ConferencePageViewManager::shareInstance().sessionConferenceViews()) page->hide();
    run([] { return false; }, 0.5);  // the fades end and the windows let go of their pages
    ConferencePageViewManager::shareInstance().reset();
    platform::ui::ProgressOverlay::reset();
    if (sip_) sip_->stop();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
  }
  bool run(const std::function<bool()>& done, double seconds = 8) { return ui_.runUntil(done, seconds); }
  // Searches the whole history, which nothing empties, so an event that came earlier satisfies it
  // at once. It cannot wait for a second event of the same type.
  bool sawEvent(NgnInviteEventType type) {
    return run([&] { return std::find(events_.begin(), events_.end(), type) != events_.end(); });
  }

  tools::MediaProxy proxy_{{"127.0.0.1", 0, true}};
  tcptest::UdpEcho echo_;
  std::unique_ptr<tcptest::ScriptedPeer> peer_;
  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  platform::ui::testing::UiHarness ui_;
  NgnEngine* engine_ = nullptr;
  NgnSipService* sip_ = nullptr;
  bool registered_ = false;
  std::vector<int> events_;
};

TEST_F(CallTransportSwitchTest, ThePagesSwitchMovesTheCallToTcpThroughTheProxy) {
  ASSERT_TRUE(CallViewController::makeAudioCallWithRemoteParty(peer_->uri(), nullptr));
  auto conference = ConferencePageViewManager::getActiveConferencePageView();
  ASSERT_TRUE(conference);
  CallPage* page = conference->callPage();
  ASSERT_TRUE(sawEvent(INVITE_EVENT_CONNECTED));
  ASSERT_TRUE(run([&] { return page->m_timerConf != nullptr; })) << "statistics run in call";
  auto call = page->avSession();
  MediaSessionMgr* mgr = call->getMediaSessionMgr();
  ASSERT_NE(mgr, nullptr);
  // Proves that media really flowed over UDP first, so that the later checks show a move and not a
  // call begun on TCP.
  ASSERT_TRUE(run([&] { return echo_.echoed() >= 10; })) << "audio over UDP";
  EXPECT_EQ(mgr->sessionGetInt32(kAudio, "tcp"), 0);

  page->startTransportSwitch(true, true);
  // Checked without running the loop, so the flag and the overlay must be set inside
  // startTransportSwitch itself.
  EXPECT_TRUE(page->reconnecting);
  EXPECT_EQ(ui_.overlayStatus(), "The network is not stable now, we are connecting again...");
  ASSERT_TRUE(sawEvent(INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED));
  EXPECT_FALSE(page->reconnecting);
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_EQ(mgr->sessionGetInt32(kAudio, "tcp"), 1);
  ASSERT_TRUE(run([&] { return proxy_.setups().size() == 1; }));
  // Counts from here, so frames relayed earlier do not help: with 40 relayed so far, the wait ends
  // at 50.
  uint64_t relayed = proxy_.framesRelayed();
  ASSERT_TRUE(run([&] { return proxy_.framesRelayed() >= relayed + 10; })) << "audio keeps coming through the proxy";
  // A few statistics ticks over TCP: the call stays up and switches no more.
  run([] { return false; }, 2.5);
  EXPECT_TRUE(call->isConnected());
  EXPECT_FALSE(page->reconnecting);
  ASSERT_TRUE(call->hangUpCall());
  // Lets the hang-up finish while the loop still runs, before TearDown stops SIP.
  ASSERT_TRUE(sawEvent(INVITE_EVENT_TERMINATED));
}

}  // namespace
