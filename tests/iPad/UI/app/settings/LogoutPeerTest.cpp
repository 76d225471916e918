// Logout from the settings tab with the engine registered as alice at
// kamailio on loopback: the registration is withdrawn at the registrar,
// automatic sign-in is off, and the shell brings the login screen back.
#include <gtest/gtest.h>

#include <memory>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "iPad/UI/app/IntroducViewController.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/settings/SettingView.h"
#include "iPad/UI/app/shared/diskInfo.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "tests/engine/sip/SipPeerFixture.h"

namespace {

using namespace platform::ui;

// Drives the whole shell on top of the SIP fixture. SetUp brings the shell up, clears whatever
// covers its tabs and only then registers, so the shell is running when the registration comes in;
// the test then logs out by tapping and watches the engine's events, the stored settings and the
// login screen in turn.
class LogoutPeerTest : public enginetest::SipPeerFixture {
 protected:
  void SetUp() override {
    platform::audio::AudioDevice::setShared(audio_);
    diskInfo::setFiguresForTesting(diskInfo::Figures{uint64_t(2e12), uint64_t(1e12)});
    SipPeerFixture::SetUp();
    if (HasFatalFailure()) return;
    shell_ = std::make_unique<app::iTulvexAppDelegate>();
    shell_->checkVersionOnActivation = false;  // no web server here
    ui_.launch(shell_.get());
    // The introduction, the login window and any alert are put away by hand, so that the main
    // window is the key one and the taps reach its tabs.
    if (auto intro = shell_->introView()) intro->close();
    auto login = shell_->loginViewController();
    if (login->isViewLoaded() && login->view()->window()) login->view()->window()->hide();
    for (auto* alert : ui_.alerts()) alert->dismissWithClickedButtonIndex(0, false);
    shell_->window()->makeKeyAndVisible();
    ui_.settle();
    registerAs("alice");
    ui_.settle();
  }
  void TearDown() override {
    // Taken down in reverse: the conference pages and the shell go while the fixture's engine
    // still exists, and the shared audio device is withdrawn last.
    ConferencePageViewManager::shareInstance().reset();
    shell_.reset();
    SipPeerFixture::TearDown();
    platform::audio::AudioDevice::setShared(nullptr);
    diskInfo::setFiguresForTesting(std::nullopt);
  }

  // Finds the tab by the type of its top controller, not by a fixed index, so reordering the tabs
  // does no harm. Null when no tab has the settings on top.
  SettingView* openSettingsTab() {
    auto tabs = shell_->tabBarController();
    for (size_t i = 0; i < tabs->viewControllers().size(); ++i)
      if (auto* nav = dynamic_cast<NavigationController*>(tabs->viewControllers()[i].get()))
        if (auto* settings = dynamic_cast<SettingView*>(nav->topViewController())) {
          ui_.selectTab(tabs.get(), static_cast<int>(i));
          ui_.settle();
          return settings;
        }
    return nullptr;
  }

  std::shared_ptr<platform::audio::RecordingAudioDevice> audio_ =
      std::make_shared<platform::audio::RecordingAudioDevice>();
  platform::ui::testing::UiHarness ui_;
  std::unique_ptr<app::iTulvexAppDelegate> shell_;
};

TEST_F(LogoutPeerTest, LogoutUnregistersAtTheRegistrarAndShowsLogin) {
  ASSERT_TRUE(openSettingsTab());
  ASSERT_TRUE(ui_.tapButton("Logout"));
  ASSERT_TRUE(waitRegistration(UNREGISTRATION_OK)) << peer_->log();
  EXPECT_FALSE(config_->getBoolWithKey(AUTO_LOGIN));
  EXPECT_FALSE(sip_->isAllowAutoLoginAfterOffline());
  // The UI is settled on each pass, because the login screen needs UI work after the engine's
  // event; the wait gives up after five seconds.
  bool loginShown = env_.runUntil([&] {
    ui_.settle();
    return shell_->loginViewController()->isShown();
  }, platform::seconds(5));
  EXPECT_TRUE(loginShown) << "the shell answers the unregistration with the login screen";
}

}  // namespace
