// The main settings screen in its tab navigation: its rows, Reset, the
// change-password dialog's checks, the version check, the pages it opens,
// and its look in both orientations.
#include "iPad/UI/app/settings/SettingView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "platform/Bundle.h"
#include "platform/ui/Composers.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/iPad/UI/app/settings/SettingsScreenTest.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using namespace platform::ui;

// Exercises the main settings list inside a navigation controller: row texts, Reset, the password
// dialog, the version check, and the pages and composers that rows open. `ui` taps rows, sheets
// and alerts, and the results are read from `config`, the navigation stack or the recorded URLs.
// What would leave the app is replaced through static setters for the version check, the profile
// page and the ability to send mail or text. These belong to the classes and not to one screen, so
// they have to be put back after use.
constexpr char kStoredPassword[] = "s3cret";
const IndexPath kMyNumberRow{SettingView::kSectionProfile, 0};
const IndexPath kVideoCodecRow{SettingView::kSectionAdvance, 2};
const IndexPath kTellAFriendRow{SettingView::kSectionAbout, 0};
const IndexPath kAboutRow{SettingView::kSectionAbout, 2};
const IndexPath kCheckVersionRow{SettingView::kSectionAbout, 3};

class SettingViewTest : public SettingsScreenTest {
 protected:
  // The password is stored before the screen exists, so the dialog tests have a known old password
  // to compare with.
  void SetUp() override {
    useBundledResources();
    startEngine();
    config->setStringWithKey(IDENTITY_PASSWORD, std::string(kStoredPassword));
    screen = std::make_shared<SettingView>();
    showInNavigation(screen);
    ui.settle();
  }
  // The version check and the two send flags are static and would carry over into the next test.
  // They are reset here, which also covers tests that a failed ASSERT ends early.
  void TearDown() override {
    SettingView::setVersionCheck(nullptr);
    MailComposeViewController::setCanSendMail(false);
    MessageComposeViewController::setCanSendText(false);
    window.reset();
    nav.reset();
    screen.reset();
    NgnEngine::destroyInstance();
  }

  // The password dialog filled in and submitted.
  void submitPasswords(const std::string& old, const std::string& fresh, const std::string& confirm) {
    // The fields are reached through the screen, so the right dialog must be up before anything is
    // typed. A failure ends only this helper, which is why the caller wraps it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(ui.topAlert(), nullptr);
    ASSERT_EQ(ui.topAlert()->title(), "Change Password");
    ui.typeText(screen->oldPass.get(), old);
    ui.typeText(screen->newPass.get(), fresh);
    ui.typeText(screen->confirmNewPass.get(), confirm);
    ASSERT_TRUE(ui.tapAlertButton("Submit"));
  }

  std::shared_ptr<SettingView> screen;
};

TEST_F(SettingViewTest, ListsItsSectionsWithTheAboutRowCarryingTheVersion) {
  // The screen has already been shown by SetUp(), so the new version reaches the About row only
  // through the reload.
  platform::Bundle::main().setInfoValue("CFBundleShortVersionString", platform::Value("2.3.1"));
  screen->tableView->reloadData();
  ui.settle();
  EXPECT_EQ(ui.tableRows(screen->tableView, SettingView::kSectionProfile),
            (std::vector<std::string>{"My Number", "My Profile"}));
  EXPECT_TRUE(ui.tableRows(screen->tableView, SettingView::kSectionEmpty).empty());
  EXPECT_EQ(ui.tableRows(screen->tableView, SettingView::kSectionAdvance),
            (std::vector<std::string>{"NAT Traversal", "Audio Codec", "Video Codec", "Video Quality Settings"}));
  EXPECT_EQ(ui.tableRows(screen->tableView, SettingView::kSectionAbout),
            (std::vector<std::string>{"Tell a Friend", "Help", "About\t(2.3.1)", "Check Version..."}));
  EXPECT_TRUE(ui.tableRows(screen->tableView, SettingView::kSectionLogout).empty());
  // The sign-out section is only its red button.
  Button* logout = ui.findButton("Logout");
  // Sign-out is not a table row, so it is found by its button title and not through tableRows().
  ASSERT_NE(logout, nullptr);
  EXPECT_TRUE(ui.isOnScreen(logout));
  EXPECT_EQ(logout->layer().cornerRadius, 8);

  // "My Number" only displays a value and has no arrow, while the About row has one because it
  // leads to another page.
  auto* number = screen->tableView->cellForRow(kMyNumberRow);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->accessoryType(), TableViewCell::Accessory::None);
  EXPECT_EQ(screen->tableView->cellForRow(kAboutRow)->accessoryType(),
            TableViewCell::Accessory::DisclosureIndicator);
}

TEST_F(SettingViewTest, ReloadedRowsCarryOneValueLabelAtMost) {
  for (int i = 0; i < 3; ++i) {
    screen->tableView->reloadData();
    ui.settle();
  }
  // Counts the labels directly in the content view, titles included. The About row has only one
  // because its version is part of the title text, after a tab.
  auto labels = [&](IndexPath p) {
    int n = 0;
    for (auto& v : screen->tableView->cellForRow(p)->contentView()->subviews())
      if (dynamic_cast<Label*>(v.get())) ++n;
    return n;
  };
  EXPECT_EQ(labels(kMyNumberRow), 2);  // title and number
  EXPECT_EQ(labels(kAboutRow), 1);
}

// "My Number" shows the signed-in user's number: the own contact's when the
// registrar gave the account an id of its own, else the id the user signed
// in with (a registrar that hands out none).
TEST_F(SettingViewTest, MyNumberShowsTheSignedInUsersNumber) {
  // Reloads first, so that values stored a moment ago are shown, then takes the first label that
  // is not the title. The fallback text makes a lacking label readable in the failure message.
  auto shownNumber = [&] {
    screen->tableView->reloadData();
    ui.settle();
    for (auto& v : screen->tableView->cellForRow(kMyNumberRow)->contentView()->subviews())
      if (auto* label = dynamic_cast<Label*>(v.get()); label && label->text() != "My Number") return label->text();
    return std::string("(no number label)");
  };
  // The own contact has not been given a number yet, so the sign-in id is shown.
  config->setStringWithKey(IDENTITY_IMPI, std::string("1001"));
  EXPECT_EQ(shownNumber(), "1001");
  // The sign-in id is still 1001. The contact's 0777 must now win over it, which proves the order
  // of preference and not just a change of value.
  engine->myContact()->updateWithZEVRIInfo(std::string("0777"), std::string("alice"), std::string("Alice"),
                                           std::string(), std::string());
  EXPECT_EQ(shownNumber(), "0777");
}

// The About row's tab leads to the next 28-point stop, as on the tablet,
// not to a wide run of blank, and the row's text fits its label.
TEST_F(SettingViewTest, TheAboutRowsTabIsAShortGapAndTheTextFits) {
  platform::Bundle::main().setInfoValue("CFBundleShortVersionString", platform::Value("2.3.1"));
  for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
    ui.rotate(o);
    ui.settle();
    TableViewCell* cell = shownCell(screen->tableView, kAboutRow);
    ASSERT_NE(cell, nullptr);
    Label* title = nullptr;
    for (auto& v : cell->contentView()->subviews())
      if (auto* label = dynamic_cast<Label*>(v.get()); label && label->text() == "About\t(2.3.1)") title = label;
    ASSERT_NE(title, nullptr);
    // Measured with the label's own font, so the calculation follows the font that is really used
    // for the row.
    const Font font = title->effectiveFont();
    const double word = measureText("About", font).width;
    // Gives the first multiple of 28 beyond the end of the word. A word 40 points wide gives
    // floor(40 / 28) + 1 = 2, so the stop is at 56. A word that ends exactly at 56 moves on to 84,
    // so there is always a gap.
    const double stop = (std::floor(word / 28) + 1) * 28;
    // The whole text should be as wide as the stop plus the version behind it; 1.5 points are
    // allowed for rounding.
    EXPECT_NEAR(measureText(title->text(), font).width, stop + measureText("(2.3.1)", font).width, 1.5);
    EXPECT_LE(measureText(title->text(), font).width, title->bounds().width());
  }
}

TEST_F(SettingViewTest, ResetYesRestoresTheCallSettingsAndNoKeepsThem) {
  // Each flag is set to the opposite of its default, so Reset has to change it whatever that
  // default is.
  config->setBoolWithKey(NATT_USE_STUN, !config->getDefaultBoolWithKey(NATT_USE_STUN));
  config->setBoolWithKey(MEDIA_CODEC_USE_PCMU, !config->getDefaultBoolWithKey(MEDIA_CODEC_USE_PCMU));
  config->setIntWithKey(WLAN_MEDIA_VIDEO_BANDWIDTH, 1536);

  ASSERT_TRUE(ui.tapBarButton(screen->settingdefault));
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->message(), "Do you want to reset the settings?");
  ASSERT_TRUE(ui.tapAlertButton("No"));
  EXPECT_EQ(config->getIntWithKey(WLAN_MEDIA_VIDEO_BANDWIDTH), 1536);
  // After "No" the flag must still differ from its default, in the same way as it was set above.
  EXPECT_NE(config->getBoolWithKey(NATT_USE_STUN), config->getDefaultBoolWithKey(NATT_USE_STUN));

  // The first alert was closed by "No", so Reset has to be tapped again to get a new question.
  ASSERT_TRUE(ui.tapBarButton(screen->settingdefault));
  ASSERT_TRUE(ui.tapAlertButton("Yes"));
  EXPECT_EQ(config->getIntWithKey(WLAN_MEDIA_VIDEO_BANDWIDTH), DEFAULT_WLAN_MEDIA_VIDEO_BANDWIDTH);
  EXPECT_EQ(config->getBoolWithKey(NATT_USE_STUN), config->getDefaultBoolWithKey(NATT_USE_STUN));
  EXPECT_EQ(config->getBoolWithKey(MEDIA_CODEC_USE_PCMU), config->getDefaultBoolWithKey(MEDIA_CODEC_USE_PCMU));
}

TEST_F(SettingViewTest, PasswordDialogChecksOldPasswordThenTheMatchAndReopensOnOk) {
  struct Case {
    const char* old;
    const char* fresh;
    const char* confirm;
    const char* notice;
  };
  // The first case has two matching new passwords and still complains about the old one. With the
  // right old password, "new1" against "new2" then reaches the second check.
  const Case cases[] = {
      {"wrong", "new1", "new1", "Input old password"},
      {"", "new1", "new1", "Input old password"},
      {kStoredPassword, "new1", "new2", "New Password do not match"},
      {kStoredPassword, "", "", "New Password do not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old) + "/" + c.fresh + "/" + c.confirm);
    // The dialog is opened by calling the screen directly, not by tapping a row.
    screen->changePass();
    ui.settle();
    ASSERT_NO_FATAL_FAILURE(submitPasswords(c.old, c.fresh, c.confirm));
    ASSERT_NE(ui.topAlert(), nullptr);
    EXPECT_EQ(ui.topAlert()->title(), "Notice");
    EXPECT_EQ(ui.topAlert()->message(), c.notice);
    // "OK" opens the dialog again, with empty fields.
    ASSERT_TRUE(ui.tapAlertButton("OK"));
    ASSERT_NE(ui.topAlert(), nullptr);
    EXPECT_EQ(ui.topAlert()->title(), "Change Password");
    EXPECT_TRUE(screen->oldPass->text().empty());
    // Closes the dialog that "OK" opened again, so the next pass starts without one. The stored
    // password is then compared, because none of these attempts may change it.
    ASSERT_TRUE(ui.tapAlertButton("Cancel"));
    EXPECT_EQ(config->getStringWithKey(IDENTITY_PASSWORD), kStoredPassword);
  }
}

TEST_F(SettingViewTest, CheckVersionOffersTheDownloadOnlyWhenNewer) {
  // The stub hands back two things: the download address through the reference, and the version as
  // the return value.
  SettingView::setVersionCheck([](std::string& url, std::string*) -> std::optional<std::string> {
    url = "http://127.0.0.1/download/itulvex-9.9.ipa";
    return std::string("9.9");
  });
  ASSERT_TRUE(ui.tapRow(screen->tableView, kCheckVersionRow));
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->message(), "Found a new version, are you sure to update?\nThe new version: 9.9");
  ASSERT_TRUE(ui.tapAlertButton("No"));
  // "No" must not open the address, so the single URL counted further down can only come from
  // "Update Now".
  EXPECT_TRUE(ui.openedURLs().empty());
  ASSERT_TRUE(ui.tapRow(screen->tableView, kCheckVersionRow));
  ASSERT_TRUE(ui.tapAlertButton("Update Now"));
  ASSERT_EQ(ui.openedURLs().size(), 1u);
  EXPECT_EQ(ui.openedURLs()[0], "http://127.0.0.1/download/itulvex-9.9.ipa");

  SettingView::setVersionCheck([](std::string&, std::string*) -> std::optional<std::string> { return ""; });
  ASSERT_TRUE(ui.tapRow(screen->tableView, kCheckVersionRow));
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->message(), "You are the newest version!");
  // The earlier answer had left an address behind. It must be cleared when nothing newer is found,
  // so that an old download is not offered later.
  EXPECT_TRUE(screen->mUpdateUrl.empty());
  ASSERT_TRUE(ui.tapAlertButton("OK"));

  // A check that got no answer says so, and why: it is no news of being up to date.
  SettingView::setVersionCheck([](std::string&, std::string* failure) -> std::optional<std::string> {
    *failure = "no answer from web.example (Connection refused)";
    // nullopt stands for a check without an answer, and the text put into `failure` is what the
    // alert shows after its fixed beginning.
    return std::nullopt;
  });
  ASSERT_TRUE(ui.tapRow(screen->tableView, kCheckVersionRow));
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->message(), "The version check failed: no answer from web.example (Connection refused)");
}

TEST_F(SettingViewTest, RowsOpenTheirPagesInTheNavigation) {
  // Starts at -1, which no row asks for here, so a factory that was not called is noticed.
  int askedType = -1;
  // The factory returns a blank page in place of the real one and records the type it was asked
  // for.
  SettingView::setProfilePageFactory([&](int nType) {
    askedType = nType;
    auto page = std::make_shared<ViewController>();
    page->setTitle("page");
    return page;
  });
  ASSERT_TRUE(ui.tapRow(screen->tableView, kVideoCodecRow));
  ui.settle();
  // The row is at index 2 of its section, but the page type it asks for is 3. The two numbers are
  // separate and must not be taken for each other.
  EXPECT_EQ(askedType, 3);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  // Returns to the list without animation, so the next row is tapped on the settings screen and
  // the stack counts start from 1 again.
  nav->popViewController(false);
  ui.settle();
  // The lambda holds a reference to the local `askedType`, so it must be removed before this test
  // returns.
  SettingView::setProfilePageFactory(nullptr);

  ASSERT_TRUE(ui.tapRow(screen->tableView, kAboutRow));
  ui.settle();
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_STREQ(nav->topViewController()->className(), "AboutViewController");
  nav->popViewController(false);
  ui.settle();

  ASSERT_TRUE(ui.tapRow(screen->tableView, kTellAFriendRow));
  ASSERT_NE(ui.topSheet(), nullptr);
  EXPECT_EQ(ui.topSheet()->buttonTitles(),
            (std::vector<std::string>{"Tell a Friend via SMS", "Tell a Friend via Email", "Tell a Friend via QR Code",
                                      "Cancel"}));
  ASSERT_TRUE(ui.tapSheetButton("Tell a Friend via Email"));
  // Only the settings screen is on the stack: the email choice does not push a page.
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(SettingViewTest, TellAFriendComposesOnlyWhereTheDeviceCanSend) {
  const std::string body =
      "This is link for you download Tulvex application, call video, chat message, share more some thing...";
  // The composer may be presented by the screen or by the navigation controller around it, so both
  // are asked.
  auto presented = [&] {
    return screen->presentedViewController() ? screen->presentedViewController() : nav->presentedViewController();
  };
  // First without and then with the ability to send. The same taps must open no composer in the
  // first pass and one in the second.
  for (bool can : {false, true}) {
    SCOPED_TRACE(can);
    MailComposeViewController::setCanSendMail(can);
    MessageComposeViewController::setCanSendText(can);

    ASSERT_TRUE(ui.tapRow(screen->tableView, kTellAFriendRow));
    ASSERT_TRUE(ui.tapSheetButton("Tell a Friend via Email"));
    ui.settle();
    auto* mail = dynamic_cast<MailComposeViewController*>(presented());
    EXPECT_EQ(mail != nullptr, can);
    if (mail) {
      EXPECT_EQ(mail->subject(), "Sent From Tulvex");
      EXPECT_EQ(mail->messageBody(), body);
      EXPECT_FALSE(mail->isHTML());
      // Plays the user's sending of the mail. The composer does not count as closed until the
      // screen has reacted to this result.
      mail->finish(MailComposeViewController::Result::Sent);
      ui.advance(1);  // the animated dismissal
      EXPECT_EQ(presented(), nullptr) << "the composer is dismissed";
    }

    ASSERT_TRUE(ui.tapRow(screen->tableView, kTellAFriendRow));
    ASSERT_TRUE(ui.tapSheetButton("Tell a Friend via SMS"));
    ui.settle();
    auto* text = dynamic_cast<MessageComposeViewController*>(presented());
    EXPECT_EQ(text != nullptr, can);
    if (text) {
      EXPECT_EQ(text->body(), body);
      // Cancelling has to close the composer just as sending does, so the two composers are
      // finished with different results.
      text->finish(MessageComposeViewController::Result::Cancelled);
      ui.advance(1);
      EXPECT_EQ(presented(), nullptr);
    }
  }
}

TEST_F(SettingViewTest, LooksLikeASettingsListInBothOrientations) {
  // Gives the "My Number" row something to show in the picture.
  config->setStringWithKey(IDENTITY_IMPI, std::string("1001"));
  for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
    ui.rotate(o);
    ui.settle();
    std::string name = std::string("main-settings-") + (isLandscape(o) ? "landscape" : "portrait");
    auto path = env.root() / (name + ".png");
    ASSERT_TRUE(ui.screenshot(path));
    EXPECT_TRUE(std::filesystem::exists(path));
    // Copies the picture only when the variable is set. An existing picture of the same name is
    // replaced, but the folder itself is not created.
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    // The button lies at the end of the list, and it must be visible without scrolling in
    // landscape as well, where there is less height.
    EXPECT_TRUE(ui.isOnScreen(ui.findButton("Logout")));
  }
}

}  // namespace
