// The QR screens as a person reaches them: a scanned web address opened
// from the Contacts tab's "Scan QR Code" (the page loads under a masked
// overlay, which goes when the page has come or after 30 s), and the
// install code offered by the Settings tab's "Tell a Friend".
#include <gtest/gtest.h>

#include <string>

#include "iPad/UI/app/settings/SettingView.h"
#include "iPad/UI/contacts/QRCodeContentViewController.h"
#include "iPad/UI/contacts/QRCodeGenerator.h"
#include "iPad/UI/contacts/QRCodeReaderViewController.h"
#include "platform/qr/QRCode.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"
#include "tests/iPad/UI/contacts/ContactsTestFixture.h"

using namespace platform::ui;

namespace {

const Orientation kTurns[] = {Orientation::Portrait, Orientation::LandscapeLeft};
const char* turnName(Orientation o) { return o == Orientation::Portrait ? "portrait" : "landscape"; }

class QRReachTest : public contactstest::ContactsTest {
 protected:
  void TearDown() override {
    ProgressOverlay::reset();
    ContactsTest::TearDown();
  }
  // Only the main loop: a page held by the stand-in keeps the global queue
  // busy, so nothing here waits for it.
  void animations() {
    ui_.advance(1.0);
    ui_.settle();
  }
  // "+", "Scan QR Code", then the camera sees a code holding `text`: the
  // screen the scan leads to, on the contacts tab's navigation.
  ViewController* scan(const std::string& text) {
    auto& list = buddyList();
    EXPECT_TRUE(ui_.tapBarButton(list.addAttachButton));
    animations();
    if (!list.stackMenu) return nullptr;
    for (const auto& item : list.stackMenu->items())
      if (item->stackTitleLabel()->text() == "Scan QR Code") {
        EXPECT_TRUE(ui_.tap(item.get()));
      }
    animations();
    auto* scanner = dynamic_cast<QRCodeReaderViewController*>(list.presentedViewController());
    EXPECT_TRUE(scanner);
    if (!scanner) return nullptr;
    EXPECT_TRUE(scanner->session()->feedFrame(platform::qr::writeQRCode(text, 480)));
    animations();
    return list.navigationController()->topViewController();
  }
};

TEST_F(QRReachTest, AScannedAddressLoadsUnderTheOverlayUntilThePageComesOrThirtySecondsPass) {
  standin_.setPathReply("/qr-page", standin::Reply{200, "<html><body>Welcome</body></html>", "text/html"});
  standin_.setPathHang("/qr-page", true);
  const std::string address = standin_.baseUrl() + "/qr-page";
  auto* content = dynamic_cast<QRCodeContentViewController*>(scan(address));
  ASSERT_TRUE(content);
  EXPECT_EQ(content->strURL(), address);
  EXPECT_TRUE(content->isLoading());
  EXPECT_EQ(ui_.overlayStatus(), "Loading...");
  EXPECT_TRUE(ProgressOverlay::isMasked()) << "the screen waits for the page";
  for (auto o : kTurns) {
    ui_.rotate(o);
    ui_.settle();
    picture(std::string("reach_qr_loading_") + turnName(o));
  }
  // The page comes: the overlay goes and the web view holds it.
  standin_.setPathHang("/qr-page", false);
  ASSERT_TRUE(env_.runUntil(
      [&] {
        settleAll();
        return !content->isLoading();
      },
      platform::seconds(20)));
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_EQ(content->wVQrcode->html(), "<html><body>Welcome</body></html>");
  EXPECT_EQ(content->wVQrcode->url(), address);
  for (const auto& r : standin_.requestsTo("/qr-page"))
    EXPECT_EQ(r.header("Cache-Control"), "no-cache") << "always fetched afresh";
  buddyList().navigationController()->popViewController(false);
  ui_.settle();

  // A page that never comes: given up after 30 s, without a message.
  standin_.setPathHang("/qr-page", true);
  content = dynamic_cast<QRCodeContentViewController*>(scan(address));
  ASSERT_TRUE(content);
  ui_.advance(QRCodeContentViewController::kTimeoutSeconds - 1);
  EXPECT_TRUE(ui_.overlayVisible()) << "still waiting just before the time-out";
  ui_.advance(1);
  EXPECT_FALSE(content->isLoading());
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_TRUE(ui_.alerts().empty());
  EXPECT_TRUE(ui_.tap(content->wVQrcode.get())) << "the screen is the user's again";
  standin_.setPathHang("/qr-page", false);
  settleAll();
  EXPECT_EQ(content->wVQrcode->html(), "") << "an answer after the time-out changes nothing";
}

TEST_F(QRReachTest, TellAFriendOnTheSettingsTabShowsTheInstallCode) {
  auto* tabs = shell_->tabBarController().get();
  int settings = -1;
  for (size_t i = 0; i < tabs->viewControllers().size(); ++i)
    if (tabs->viewControllers()[i]->tabBarItem().title == "Settings") settings = int(i);
  ASSERT_GE(settings, 0);
  ASSERT_TRUE(ui_.selectTab(tabs, settings));
  settleAll();
  auto* nav = dynamic_cast<NavigationController*>(tabs->selectedViewController());
  ASSERT_TRUE(nav);
  auto* screen = dynamic_cast<SettingView*>(nav->topViewController());
  ASSERT_TRUE(screen);
  ASSERT_TRUE(ui_.tapRow(screen->tableView, {SettingView::kSectionAbout, 0}));
  ASSERT_TRUE(ui_.tapSheetButton("Tell a Friend via QR Code"));
  settleAll();
  ui_.advance(1.0);
  auto* code = dynamic_cast<QRCodeGenerator*>(nav->topViewController());
  ASSERT_TRUE(code);
  EXPECT_TRUE(code->isTulvexInstall());
  // The bar names what the code is for, not the user's own code.
  EXPECT_EQ(code->navigationItem().title(), "Tell a Friend");
  EXPECT_FALSE(ui_.findLabel("My QR Code"));
  for (auto o : kTurns) {
    ui_.rotate(o);
    settleAll();
    auto shot = picture(std::string("reach_install_code_") + turnName(o));
    EXPECT_EQ(platform::qr::readQRCodes(shot.get()), std::vector<std::string>{QRCodeGenerator::kInstallAddress})
        << turnName(o);
    EXPECT_TRUE(ui_.findLabel("Scan the QRCode above to install Tulvex"));
  }
}

}  // namespace
