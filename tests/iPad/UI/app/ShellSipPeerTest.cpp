// The shell with the engine registered as alice at kamailio on loopback: a
// picture bob (a binding stack of ours) sends while the application is in
// the background is announced as the user meets it; a call baresip places
// after a push announced it raises no local notification; the meeting
// pop-up's Join dials the meeting on the MCU (baresip) through kamailio.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/services/impl/NgnHistoryService.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/app/IntroducViewController.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/diskInfo.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/PopUpMCUViewController.h"
#include "messaging/NgnSMS.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "platform/ui/TestHarness.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tests/iPad/UI/app/ShellTestParts.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr char kMessageTone[] = "system 1007";

class ShellSipPeerTest : public enginetest::SipPeerFixture {
 protected:
  void SetUp() override {
    platform::audio::AudioDevice::setShared(audio_);
    diskInfo::setFiguresForTesting(diskInfo::Figures{uint64_t(2e12), uint64_t(1e12)});
    SipPeerFixture::SetUp();
    if (HasFatalFailure()) return;
    shell_ = std::make_unique<app::iTulvexAppDelegate>();
    // The web server of these tests is not there: no version check.
    shell_->checkVersionOnActivation = false;
    ui_.launch(shell_.get());
    shelltest::showMainScreen(*shell_, ui_);
    // Registered after the start routine wrote its defaults.
    registerAs("alice");
  }

  void TearDown() override {
    if (baresip_) baresip_.reset();
    ConferencePageViewManager::shareInstance().reset();
    NgnAVSession::hangupAll();
    env_.runUntil([] { return false; }, platform::seconds(0.2));
    shell_.reset();
    SipPeerFixture::TearDown();
    platform::audio::AudioDevice::setShared(nullptr);
    diskInfo::setFiguresForTesting(std::nullopt);
  }

  int count(const std::string& event) const {
    auto events = audio_->events();
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  std::shared_ptr<platform::audio::RecordingAudioDevice> audio_ =
      std::make_shared<platform::audio::RecordingAudioDevice>();
  platform::ui::testing::UiHarness ui_;
  std::unique_ptr<app::iTulvexAppDelegate> shell_;
};

TEST_F(ShellSipPeerTest, PictureInTheBackgroundIsNotifiedTwiceWithBadgeToneAndEntry) {
  ASSERT_TRUE(engine_->deviceToken().value_or("").empty());
  startBob();
  ui_.enterBackground();
  audio_->clearEvents();
  auto picture = NgnSMS::imageSMS("http://127.0.0.1:1/p.jpg");
  std::string body = picture->fullString();
  MessagingSession message(bob_->stack.get());
  message.setToUri("sip:alice@127.0.0.1");
  message.addHeader("Content-Type", "text/plain");
  ASSERT_TRUE(message.send(body.data(), static_cast<unsigned>(body.size())));
  ASSERT_TRUE(env_.runUntil([&] { return ui_.presentedNotifications().size() >= 2; }, platform::seconds(10)))
      << peer_->log();

  const auto& notes = ui_.presentedNotifications();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].alertBody, "bob: " + picture->getDescription());
  EXPECT_EQ(platform::Value(notes[0].userInfo)["key"].asString(), "imsg");
  EXPECT_EQ(notes[0].applicationIconBadgeNumber, 1);
  EXPECT_EQ(ui_.app().applicationIconBadgeNumber(), 1);
  EXPECT_EQ(notes[1].alertBody, "bob: [Photo]");
  EXPECT_TRUE(notes[1].userInfo.empty());
  EXPECT_EQ(count(kMessageTone), 1);
  EXPECT_EQ(engine_->getHistoryService()->events().size(), 1u);
}

TEST_F(ShellSipPeerTest, CallAnnouncedByPushRaisesNoLocalNotification) {
  if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  ASSERT_TRUE(startBaresip("carol", false));
  ui_.enterBackground();
  baresip_->command("/dial sip:alice@127.0.0.1");
  // The bridge lists the call before its event reaches the main loop: the
  // push that announced it is handled first, as it would have arrived first.
  std::shared_ptr<NgnAVSession> call;
  ASSERT_TRUE(testsupport::waitFor([&] {
    call = NgnAVSession::getSessionWithPredicate([](const auto& s) { return s->call_id().has_value(); });
    return call != nullptr;
  })) << baresip_->log();
  shell_->processRemoteNotification(
      platform::Dictionary{{"aps", platform::Dictionary{{"alert", platform::Dictionary{{"loc-key", "tulvex_call"}}}}},
                           {"callid", *call->call_id()}},
      false);
  ASSERT_TRUE(env_.runUntil([&] { return shell_->incomingSessioncheck != nullptr; }, platform::seconds(10)));
  EXPECT_EQ(shell_->incomingSessioncheck, call);
  EXPECT_TRUE(ui_.presentedNotifications().empty());
  EXPECT_FALSE(engine_->shouldAutoAcceptCallForCallId(*call->call_id())) << "forgotten once used";
  call.reset();
}

TEST_F(ShellSipPeerTest, JoinDialsTheMeetingOnTheMcuAndItAnswers) {
  if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  ASSERT_TRUE(startBaresip("dave", true));
  auto popUp = shell_->popUpMCUViewController();
  popUp->setTopicmcu("Weekly review");
  popUp->setDurationmcu("3600");
  popUp->setStarttimemcu("1700000000");
  popUp->setMcu_id("dave");
  popUp->setMeeting_id("777");
  shell_->showpopUp();
  ui_.settle();
  ASSERT_TRUE(ui_.tapButton("Join"));
  EXPECT_TRUE(ui_.popups().empty());
  ASSERT_TRUE(baresip_->waitForText("established", 15000)) << baresip_->log();
  auto call = NgnAVSession::getSessionWithPredicate([](const auto&) { return true; });
  ASSERT_TRUE(call);
  EXPECT_EQ(call->getRemotePartyUri().rfind("sip:dave@", 0), 0u) << call->getRemotePartyUri();
  // The subject carries the meeting and the own id (the registrar's X-ID).
  ASSERT_TRUE(sip_->getZEVRIID());
  EXPECT_EQ(call->sessionSubject().value_or(""), "777#" + *sip_->getZEVRIID());
}

}  // namespace
