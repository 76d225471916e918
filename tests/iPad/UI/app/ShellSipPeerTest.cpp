// The shell with the engine registered as alice at kamailio on loopback: a
// picture bob (a binding stack of ours) sends while the application is in
// the background is announced as the user meets it; a call baresip places
// after a push announced it raises no local notification; the meeting
// pop-up's Join dials the meeting on the MCU (baresip) through kamailio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/services/impl/NgnHistoryService.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/app/IntroducViewController.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/diskInfo.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/calls/PopUpMCUViewController.h"
#include "messaging/NgnSMS.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "platform/ui/ReadyMade.h"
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

  // Runs the main loop and the screens' layout until `done`, at most `seconds`.
  bool run(const std::function<bool()>& done, double seconds = 15) { return ui_.runUntil(done, seconds); }

  // baresip calls alice: the call page shown with its Accept button, or
  // null when it does not come.
  std::shared_ptr<ConferencePageView> ringingCall() {
    baresip_->command("/dial sip:alice@127.0.0.1");
    std::shared_ptr<ConferencePageView> page;
    bool shown = run([&] {
      page = ConferencePageViewManager::getActiveConferencePageView();
      return page && page->isShown() && ui_.findButton("Accept");
    });
    return shown ? page : nullptr;
  }

  // Taps Accept; true once the page's call is connected.
  bool accept(ConferencePageView& page) {
    if (!ui_.tapButton("Accept")) return false;
    return run([&] {
      auto call = page.callPage() ? page.callPage()->avSession() : nullptr;
      return call && call->isConnected();
    });
  }

  // The screen drawn into the test's folder, and into $ITULVEX_UI_PICTURES
  // when set, to look at.
  void picture(const std::string& name) {
    std::filesystem::path png = env_.root() / (name + ".png");
    ASSERT_TRUE(ui_.screenshot(png)) << name;
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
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
  // The history's write is a turn of the main loop of its own (received
  // messages are committed together before they are confirmed).
  env_.runUntil([&] { return !engine_->getHistoryService()->events().empty(); }, platform::seconds(5));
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

// A call baresip places while the user is writing to bob: declined, or
// answered (turning the tablet in the call) and hung up, the user is back in
// bob's chat on the Chats tab with the half-written text still in the field.
TEST_F(ShellSipPeerTest, ACallWhileWritingAChatLeavesTheChatAndItsDraftAsTheyWere) {
  if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  ASSERT_TRUE(startBaresip("carol", false));
  auto tabs = shell_->tabBarController();
  shell_->selectTabMessages();
  shell_->showChatWindow("bob", nullptr, false, false);
  ui_.settle();
  auto chat = shell_->chatViewController();
  ASSERT_TRUE(chat && chat->textView);
  const int chatsTab = tabs->selectedIndex();
  ASSERT_TRUE(ui_.typeText(chat->textView, "half a sentence"));

  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "answered" : "declined");
    const std::string name = answer ? "answered" : "declined";
    std::shared_ptr<ConferencePageView> page = ringingCall();
    ASSERT_TRUE(page) << baresip_->log();
    ui_.rotate(platform::ui::Orientation::Portrait);
    run([] { return false; }, 0.3);
    picture("call-over-chat-ringing-portrait");
    if (answer) {
      ASSERT_TRUE(accept(*page)) << baresip_->log();
      // Turned in the call: still the same call on the page, its End in view.
      for (auto [orientation, turned] : {std::pair{platform::ui::Orientation::LandscapeLeft, "landscape"},
                                         std::pair{platform::ui::Orientation::Portrait, "portrait"}}) {
        ui_.rotate(orientation);
        run([] { return false; }, 0.3);
        picture(std::string("call-over-chat-in-call-") + turned);
        ASSERT_TRUE(page->callPage() && page->callPage()->avSession());
        EXPECT_TRUE(page->callPage()->avSession()->isConnected());
        auto* end = ui_.findButton("End");
        ASSERT_TRUE(end) << ui_.dump();
        EXPECT_TRUE(ui_.isOnScreen(end)) << turned;
      }
    }
    ASSERT_TRUE(ui_.tapButton("End"));
    ASSERT_TRUE(run([&] { return !page->isShown() && NgnAVSession::getAllSessions().all().empty(); }))
        << baresip_->log();
    page.reset();
    ConferencePageViewManager::shareInstance().reset();
    run([] { return false; }, 0.2);
    picture("chat-after-" + name + "-call");
    EXPECT_EQ(ui_.topScreen(), chat.get());
    EXPECT_EQ(tabs->selectedIndex(), chatsTab);
    EXPECT_EQ(chat->remoteParty(), "bob");
    EXPECT_EQ(chat->textView->text(), "half a sentence");
  }
}

// The registration lost while the user is in a chat: the indicator says so,
// and the chat's call button tells why no call goes out (it hung at
// "Calling..." before); once registered again the same button calls.
TEST_F(ShellSipPeerTest, ACallWhileNotRegisteredSaysWhyAndGoesOutOnceRegisteredAgain) {
  if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  ASSERT_TRUE(startBaresip("carol", true));
  shell_->selectTabMessages();
  shell_->showChatWindow("carol", nullptr, false, false);
  ui_.settle();
  auto chat = shell_->chatViewController();
  ASSERT_TRUE(chat && chat->btnExpand && chat->buttonAudioCall);
  if (!chat->isExpand()) {
    ASSERT_TRUE(ui_.tap(chat->btnExpand));
  }
  ui_.settle();
  ASSERT_TRUE(ui_.findLabel("Registered as alice")) << ui_.dump();

  sip_->unRegisterIdentity();
  ASSERT_TRUE(waitRegistration(UNREGISTRATION_OK));
  ASSERT_TRUE(run([&] { return ui_.findLabel("Not registered") != nullptr; }, 5)) << ui_.dump();
  for (auto orientation : {platform::ui::Orientation::LandscapeLeft, platform::ui::Orientation::Portrait}) {
    ui_.rotate(orientation);
    ui_.settle();
    ASSERT_TRUE(ui_.tap(chat->buttonAudioCall));
    ui_.settle();
    ASSERT_TRUE(ui_.topAlert()) << "the user is told why";
    EXPECT_EQ(ui_.topAlert()->title(), "Not registered");
    EXPECT_EQ(ui_.topAlert()->tag(), CallViewController::kNotRegisteredAlertTag);
    picture(std::string("call-while-not-registered-") +
            (orientation == platform::ui::Orientation::Portrait ? "portrait" : "landscape"));
    EXPECT_TRUE(ConferencePageViewManager::shareInstance().sessionConferenceViews().empty());
    EXPECT_TRUE(NgnAVSession::getAllSessions().all().empty());
    ASSERT_TRUE(ui_.tapAlertButton("OK"));
    ui_.settle();
    EXPECT_TRUE(ui_.alerts().empty());
    EXPECT_EQ(ui_.topScreen(), chat.get());
  }

  ASSERT_EQ(sip_->registerIdentity(), 1);
  ASSERT_TRUE(run([&] { return sip_->isRegistered() && ui_.findLabel("Registered as alice"); })) << ui_.dump();
  ASSERT_TRUE(ui_.tap(chat->buttonAudioCall));
  ASSERT_TRUE(baresip_->waitForText("established", 15000)) << baresip_->log();
  EXPECT_TRUE(ui_.alerts().empty());
  NgnAVSession::hangupAll();
}

// A message bob sends while the user is on the Contacts tab: the Chats tab
// and the list count it, and reading it in bob's chat clears both.
TEST_F(ShellSipPeerTest, AMessageOnAnotherTabIsCountedUntilItIsRead) {
  startBob();
  auto tabs = shell_->tabBarController();
  auto list = shell_->messagesViewController();
  int chatsTab = -1;
  for (size_t i = 0; i < tabs->viewControllers().size(); ++i)
    if (tabs->viewControllers()[i].get() == list->navigationController()) chatsTab = static_cast<int>(i);
  ASSERT_GE(chatsTab, 0);
  shell_->selectTabContacts();
  ui_.settle();
  ASSERT_NE(tabs->selectedIndex(), chatsTab);

  std::string body = "are you there?";
  MessagingSession message(bob_->stack.get());
  message.setToUri("sip:alice@127.0.0.1");
  message.addHeader("Content-Type", "text/plain");
  ASSERT_TRUE(message.send(body.data(), static_cast<unsigned>(body.size())));
  ASSERT_TRUE(run([&] { return ui_.badge(tabs.get(), chatsTab) == std::optional<std::string>("1"); }, 10))
      << peer_->log();
  EXPECT_NE(tabs->selectedIndex(), chatsTab) << "the user stays where they were";
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "landscape"},
                                   std::pair{platform::ui::Orientation::Portrait, "portrait"}}) {
    ui_.rotate(orientation);
    run([] { return false; }, 0.2);
    picture(std::string("message-badge-on-contacts-tab-") + name);
    // The banner that announced it stays centred when the tablet turns.
    auto banners = platform::ui::Banner::visibleBanners();
    ASSERT_EQ(banners.size(), 1u);
    platform::ui::Rect shown = banners[0]->convertRect(banners[0]->bounds(), nullptr);
    platform::ui::Rect screen = ui_.keyWindow()->bounds();
    EXPECT_NEAR(shown.midX(), screen.midX(), 1) << name;
  }

  ASSERT_TRUE(ui_.selectTab(tabs.get(), chatsTab));
  ui_.settle();
  EXPECT_EQ(list->title(), "Chats (1)");
  auto rows = ui_.tableRows(list->tableView);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("are you there?"), std::string::npos) << rows[0];
  ASSERT_TRUE(ui_.tapRow(list->tableView, {0, 0}));
  ASSERT_TRUE(run([&] { return ui_.topScreen() == shell_->chatViewController().get(); }, 5));
  run([] { return false; }, 0.5);
  list->navigationController()->popViewController(false);
  ASSERT_TRUE(run([&] { return !ui_.badge(tabs.get(), chatsTab).has_value(); }, 5)) << *ui_.badge(tabs.get(), chatsTab);
  EXPECT_EQ(list->title(), "Chats");
}

// A call on each of the other tabs, declined or answered and hung up: the
// user is back on the tab and screen they left, and no page of the call is
// left over it.
TEST_F(ShellSipPeerTest, ACallOnEachTabReturnsTheUserToThatTab) {
  if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  ASSERT_TRUE(startBaresip("carol", false));
  auto tabs = shell_->tabBarController();
  const int count = static_cast<int>(tabs->viewControllers().size());
  int chatsTab = -1;
  for (int i = 0; i < count; ++i)
    if (tabs->viewControllers()[i].get() == shell_->messagesViewController()->navigationController()) chatsTab = i;
  ASSERT_GE(chatsTab, 0);
  for (int tab = 0; tab < count; ++tab) {
    if (tab == chatsTab) continue;  // the chat has a test of its own
    const bool answer = tab % 2 == 1;
    SCOPED_TRACE("tab " + std::to_string(tab) + (answer ? ", answered" : ", declined"));
    ASSERT_TRUE(ui_.selectTab(tabs.get(), tab));
    ui_.settle();
    platform::ui::ViewController* before = ui_.topScreen();
    std::shared_ptr<ConferencePageView> page = ringingCall();
    ASSERT_TRUE(page) << baresip_->log();
    if (answer) {
      ASSERT_TRUE(accept(*page)) << baresip_->log();
    }
    ASSERT_TRUE(ui_.tapButton("End"));
    ASSERT_TRUE(run([&] { return !page->isShown() && NgnAVSession::getAllSessions().all().empty(); }))
        << baresip_->log();
    page.reset();
    ConferencePageViewManager::shareInstance().reset();
    ui_.settle();
    EXPECT_EQ(tabs->selectedIndex(), tab);
    EXPECT_EQ(ui_.topScreen(), before);
    EXPECT_TRUE(ui_.alerts().empty());
  }
}

// The registration lost and regained at the registrar while the user is on
// each tab: the line beside the tab's bar buttons follows both ways, in view.
TEST_F(ShellSipPeerTest, TheRegistrationLineFollowsALossAndARecoveryOnEveryTab) {
  auto tabs = shell_->tabBarController();
  const int count = static_cast<int>(tabs->viewControllers().size());
  auto lineShows = [&](const std::string& text) {
    return run(
        [&] {
          auto* label = ui_.findLabel(text);
          return label && ui_.isOnScreen(label);
        },
        10);
  };
  for (int tab = 0; tab < count; ++tab) {
    SCOPED_TRACE("tab " + std::to_string(tab));
    ASSERT_TRUE(ui_.selectTab(tabs.get(), tab));
    ui_.settle();
    ASSERT_TRUE(lineShows("Registered as alice")) << ui_.dump();
    sip_->unRegisterIdentity();
    ASSERT_TRUE(lineShows("Not registered")) << ui_.dump();
    EXPECT_FALSE(ui_.findLabel("Registered as alice"));
    ASSERT_EQ(sip_->registerIdentity(), 1);
    ASSERT_TRUE(lineShows("Registered as alice")) << ui_.dump();
    EXPECT_FALSE(ui_.findLabel("Not registered"));
  }
}

}  // namespace
