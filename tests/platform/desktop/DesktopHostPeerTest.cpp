// The desktop host on a desktop of its own (tests/support/DesktopSession.h:
// a private bus with dunst on a private X server, XDG folders whose default
// browser and mail program write down what they are handed):
//  - an address the application opens reaches the default browser; with no
//    browser set the person is told so;
//  - a mail composer hands its message to the mail program;
//  - a notification raised while the application is not active shows on
//    the bus, and its action hands it back to the application before it
//    becomes active again; one raised while active is handed over at once
//    and never shown;
//  - the message composer says the desktop cannot send SMS.
#include "platform/desktop/DesktopHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/Application.h"
#include "platform/ui/Composers.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TestHarness.h"
#include "tests/platform/ui/display/XServer.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using platform::desktop::DesktopHost;
using platform::ui::Application;

// Records what the application is handed, and in which state.
struct Delegate : platform::ui::ApplicationDelegate {
  std::vector<std::pair<std::string, Application::State>> notifications;
  int activations = 0;
  void didReceiveLocalNotification(Application& app, const platform::ui::LocalNotification& n) override {
    notifications.emplace_back(platform::Value(n.userInfo)["key"].asString(), app.state());
  }
  void didBecomeActive(Application&) override { ++activations; }
};

class DesktopHostPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = displaytest::XServer::start(&why);
    if (!server_) GTEST_SKIP() << why;
    session_ = testsupport::DesktopSession::start(env_.root().string(), &why);
    if (!session_) GTEST_SKIP() << why;
    Application::shared().setDelegate(&delegate_);
    host_ = std::make_unique<DesktopHost>(DesktopHost::Options{}, nullptr);
    host_->install();
    Application::shared().launch();
  }
  void TearDown() override {
    host_.reset();
    session_.reset();
  }
  bool until(const std::function<bool()>& condition, std::chrono::seconds bound = 20s) {
    return testsupport::waitFor(
        [&] {
          env_.loop().runUntilIdle();
          return condition();
        },
        bound, 20ms);
  }
  bool handed(const std::string& address) {
    return until([&] {
      for (const auto& a : session_->handedAddresses())
        if (a == address) return true;
      return false;
    });
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  platform::ui::testing::UiHarness ui_;
  std::unique_ptr<displaytest::XServer> server_;
  std::unique_ptr<testsupport::DesktopSession> session_;
  Delegate delegate_;
  std::unique_ptr<DesktopHost> host_;
};

TEST_F(DesktopHostPeerTest, AddressesGoToTheDefaultBrowserOrThePersonIsTold) {
  const std::string page = "http://127.0.0.1:8080/download?client=itulvex";
  EXPECT_TRUE(Application::shared().canOpenURL(page));
  EXPECT_TRUE(Application::shared().openURL(page));
  EXPECT_TRUE(handed(page)) << "the browser was not handed the page";
  EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());

  // A page view says its page is open in the browser once the browser took
  // it, and not before.
  using Handover = platform::ui::WebView::Handover;
  auto web = platform::ui::make<platform::ui::WebView>(platform::ui::Rect(0, 0, 768, 900));
  const std::string office = "http://127.0.0.1:8080/mobileoffice/index.php?r=document/list";
  web->loadURL(office);
  EXPECT_EQ(web->handover(), Handover::Pending);
  ASSERT_TRUE(until([&] { return web->handover() != Handover::Pending; }));
  EXPECT_EQ(web->handover(), Handover::Opened);

  session_->forgetBrowser();
  const std::string other = "https://127.0.0.1/help";
  EXPECT_TRUE(Application::shared().openURL(other));
  ASSERT_TRUE(until([] { return !platform::ui::AlertView::visibleAlerts().empty(); }));
  EXPECT_EQ(platform::ui::AlertView::visibleAlerts().front()->message(), DesktopHost::noHandlerMessage(other));
  for (const auto& a : session_->handedAddresses()) EXPECT_NE(a, other);

  // Refused: the view says no browser could open it (the alert said why).
  web->loadURL(office + "&page=2");
  ASSERT_TRUE(until([&] { return web->handover() != Handover::Pending; }));
  EXPECT_EQ(web->handover(), Handover::Refused);
}

TEST_F(DesktopHostPeerTest, AComposedMailGoesToTheMailProgram) {
  ASSERT_TRUE(platform::ui::MailComposeViewController::canSendMail());
  auto mail = std::make_shared<platform::ui::MailComposeViewController>();
  mail->setToRecipients({"friend@example.org"});
  mail->setSubject("Sent From Tulvex");
  mail->setMessageBody("Try Tulvex", false);
  mail->addAttachmentData({1, 2, 3}, "image/png", "iTulvex_0");
  std::optional<platform::ui::MailComposeViewController::Result> result;
  mail->setMailComposeDelegate(
      [&](platform::ui::MailComposeViewController&, platform::ui::MailComposeViewController::Result r) { result = r; });
  mail->viewDidAppear(false);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, platform::ui::MailComposeViewController::Result::Saved);
  ASSERT_TRUE(until([&] { return !session_->handedAddresses().empty(); }));
  std::string mailto = session_->handedAddresses().front();
  EXPECT_EQ(mailto.rfind("mailto:friend@example.org", 0), 0u) << mailto;
  EXPECT_NE(mailto.find("Sent%20From%20Tulvex"), std::string::npos) << mailto;
  EXPECT_NE(mailto.find("&attach="), std::string::npos) << mailto;
  EXPECT_NE(mailto.find(".png"), std::string::npos) << "the picture's file keeps its kind: " << mailto;
}

// Without a mail program the message is not saved anywhere: the composer
// says so (Failed), not "saved", and the person is told why.
TEST_F(DesktopHostPeerTest, AMailNoProgramTookIsNotSaved) {
  session_->forgetMailProgram();
  auto mail = std::make_shared<platform::ui::MailComposeViewController>();
  mail->setToRecipients({"friend@example.org"});
  mail->setMessageBody("Try Tulvex", false);
  std::optional<platform::ui::MailComposeViewController::Result> result;
  mail->setMailComposeDelegate(
      [&](platform::ui::MailComposeViewController&, platform::ui::MailComposeViewController::Result r) { result = r; });
  mail->viewDidAppear(false);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, platform::ui::MailComposeViewController::Result::Failed);
  ASSERT_TRUE(until([] { return !platform::ui::AlertView::visibleAlerts().empty(); }));
  EXPECT_NE(platform::ui::AlertView::visibleAlerts().front()->message().find("No mail program"), std::string::npos);
  EXPECT_TRUE(session_->handedAddresses().empty());
}

TEST_F(DesktopHostPeerTest, NotificationsShowWhileInactiveAndTheirActionHandsThemBack) {
  platform::ui::LocalNotification message;
  message.alertBody = "0102: Lunch at noon?";
  message.userInfo = {{"key", "imsg"}, {"sid", "0102"}};

  // Active: handed over, not shown.
  Application::shared().presentLocalNotificationNow(message);
  ASSERT_TRUE(until([&] { return delegate_.notifications.size() == 1; }));
  EXPECT_EQ(delegate_.notifications[0].second, Application::State::Active);

  Application::shared().enterBackground();
  int activations = delegate_.activations;
  Application::shared().presentLocalNotificationNow(message);
  ASSERT_TRUE(until([&] {
    for (const auto& call : session_->notifyCalls())
      if (call.find(message.alertBody) != std::string::npos) return true;
    return false;
  }));
  ASSERT_EQ(session_->notifyCalls().size(), 1u) << "the active one was shown too";
  EXPECT_NE(session_->notifyCalls()[0].find("Icon-80.png"), std::string::npos) << session_->notifyCalls()[0];
  ASSERT_TRUE(until([&] { return session_->displayedCount() == 1; }));
  ASSERT_TRUE(session_->takeAction(0));
  ASSERT_TRUE(until([&] { return delegate_.notifications.size() == 2; }));
  EXPECT_EQ(delegate_.notifications[1].first, "imsg");
  EXPECT_EQ(delegate_.notifications[1].second, Application::State::Inactive);
  EXPECT_EQ(Application::shared().state(), Application::State::Active);
  EXPECT_EQ(delegate_.activations, activations + 1);
}

TEST_F(DesktopHostPeerTest, TheMessageComposerSaysTheDesktopCannotSendSms) {
  ASSERT_TRUE(platform::ui::MessageComposeViewController::canSendText());
  auto composer = std::make_shared<platform::ui::MessageComposeViewController>();
  composer->setBody("Try Tulvex");
  std::optional<platform::ui::MessageComposeViewController::Result> result;
  composer->setMessageComposeDelegate([&](platform::ui::MessageComposeViewController&,
                                          platform::ui::MessageComposeViewController::Result r) { result = r; });
  std::string dump = composer->view()->dump();
  EXPECT_NE(dump.find("cannot send SMS"), std::string::npos) << dump;
  auto* close = dynamic_cast<platform::ui::Button*>(
      composer->view()->viewWithTag(platform::ui::MessageComposeViewController::kCloseButtonTag));
  ASSERT_NE(close, nullptr);
  close->sendActions(platform::ui::ControlEvent::TouchUpInside);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, platform::ui::MessageComposeViewController::Result::Failed);
}

}  // namespace
