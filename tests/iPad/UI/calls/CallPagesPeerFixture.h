// A live call for the call pages: kamailio on loopback for the suite (users
// alice, bob, carol, dave, erin, frank), a fresh engine registered as alice with a
// recording audio device, the screen harness, and baresip started per test
// as the far end (a user per test: a killed baresip leaves its
// registration behind). Pictures of the screen go to the test's folder and,
// when $ITULVEX_UI_PICTURES is set, there too, to look at.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/KamailioSuite.h"
#include "tests/support/PlatformTestEnv.h"

namespace callpagestest {

class CallPagesPeerTest : public stacktest::KamailioSuite<CallPagesPeerTest> {
 public:
  static stacktest::KamailioOptions kamailioOptions() {
    stacktest::KamailioOptions options;
    options.users = "alice:secret bob:secret carol:secret dave:secret erin:secret frank:secret";
    return options;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << error_;
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
    device_ = std::make_shared<platform::audio::RecordingAudioDevice>();
    device_->setRoute(std::string("ReceiverAndMicrophone"));
    platform::audio::AudioDevice::setShared(device_);
    ConferencePageViewManager::shareInstance().reset();
    auto engine = stacktest::startEngine(env_.home());
    engine_ = engine.engine;
    sip_ = engine.sip;
    stacktest::setLoopbackAccount(*engine.config, "alice", "secret", accountPort());
    bool registered = false;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnRegistrationEventArgs_Name, [&registered](const platform::Notification& n) {
          auto e = std::dynamic_pointer_cast<NgnRegistrationEventArgs>(n.object);
          if (e && e->eventType() == REGISTRATION_OK) registered = true;
        });
    ASSERT_EQ(sip_->registerIdentity(), 1);
    ASSERT_TRUE(env_.runUntil([&] { return registered; }, platform::seconds(10))) << peer_->log();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
  }

  void TearDown() override {
    NgnAVSession::hangupAll();
    // A shown page's window holds the page: hidden, both can go.
    auto& registry = ConferencePageViewManager::shareInstance();
    for (auto& [id, page] : registry.sessionConferenceViews()) page->hide();
    if (auto kept = registry.keepConferenceView()) kept->hide();
    ui_.advance(1.0);
    if (sip_) sip_->stop();
    registry.reset();
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
    platform::audio::AudioDevice::setShared(nullptr);
  }

  // Where alice's requests go: kamailio itself by default.
  virtual uint16_t accountPort() { return peer_->port(); }

  // baresip registered as `user`, answering by itself unless told not to
  // (then its console's "/accept" answers).
  bool startBaresip(const std::string& user, bool video, bool autoAnswer = true) {
    stacktest::BaresipOptions options;
    options.user = user;
    options.video = video;
    options.autoAnswer = autoAnswer;
    std::string error;
    for (int attempt = 0; attempt < 2 && !baresip_; ++attempt) {
      std::string dir = env_.root().string() + "/baresip-" + std::to_string(attempt);
      baresip_ = stacktest::BaresipPeer::start(dir, peer_->port(), options, &error);
    }
    EXPECT_TRUE(baresip_) << error;
    return baresip_ != nullptr;
  }

  // The page showing the call, once the registry made it.
  std::shared_ptr<ConferencePageView> activePage() { return ConferencePageViewManager::getActiveConferencePageView(); }

  // Has baresip call alice; the incoming call once its event arrived.
  std::shared_ptr<NgnAVSession> callFromBaresip() {
    std::shared_ptr<NgnAVSession> incoming;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, kNgnInviteEventArgs_Name, [&incoming](const platform::Notification& n) {
      auto e = std::dynamic_pointer_cast<NgnInviteEventArgs>(n.object);
      if (e && e->eventType() == INVITE_EVENT_INCOMING && !incoming)
        incoming = NgnAVSession::getSessionWithId(e->sessionId());
    });
    baresip_->command("/dial sip:alice@127.0.0.1");
    env_.runUntil([&] { return incoming != nullptr; }, platform::seconds(10));
    center.removeObserver(this);
    return incoming;
  }

  // The call page of the shown conference page, once a layout pass has
  // bound it (the conference page shows it without an appearance).
  template <class Page>
  std::shared_ptr<Page> appeared(std::shared_ptr<Page> page) {
    ui_.settle();
    return page;
  }

  // Runs the main loop until `page` has drawn its call in call (its
  // statistics timer runs from then on).
  bool drawnInCall(CallPage& page) {
    return env_.runUntil([&] { return page.m_timerConf != nullptr; }, platform::seconds(5));
  }

  // Runs the main loop until the shown call is in `state`.
  bool waitCallState(NgnInviteState state, int seconds = 15) {
    return env_.runUntil(
        [&] {
          auto page = activePage();
          auto session = page ? page->avSession() : nullptr;
          return session && session->getState() == state;
        },
        platform::seconds(seconds));
  }

  // Draws the screen into <test folder>/<name>.png (and the pictures folder).
  platform::ui::ImagePtr picture(const std::string& name) {
    ui_.settle();
    std::filesystem::path png = env_.root() / (name + ".png");
    auto shot = ui_.screenshot(png);
    EXPECT_TRUE(std::filesystem::exists(png)) << png;
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    return shot;
  }

  platform::test::PlatformTestEnv env_;
  platform::ui::testing::UiHarness ui_;
  std::shared_ptr<platform::audio::RecordingAudioDevice> device_;
  NgnEngine* engine_ = nullptr;
  NgnSipService* sip_ = nullptr;
  std::unique_ptr<stacktest::BaresipPeer> baresip_;
};

}  // namespace callpagestest
