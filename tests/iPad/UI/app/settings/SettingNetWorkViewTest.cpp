// The network settings screen: what each row shows for the stored values,
// what a tap or a change writes, Reset, and its look in both orientations.
#include "iPad/UI/app/settings/SettingNetWorkView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "platform/Bundle.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/iPad/UI/app/settings/SettingsScreenTest.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using namespace platform::ui;
using Accessory = TableViewCell::Accessory;

// Checks the network settings screen in both directions: values placed in `config` must appear as
// check marks, switch states and port text, and taps or typing must come back under the right
// keys. A test usually stores its values first and then calls open(), which presents a new screen
// over a plain presenter controller. Rows are addressed by the IndexPath constants and looked up
// anew through cell(), because reloads happen between the steps. The harness `ui` plays the user,
// and the alerts it records show what the screen answered.
const IndexPath kUdpRow{SettingNetWorkView::kSectionTransport, 0};
const IndexPath kTcpRow{SettingNetWorkView::kSectionTransport, 1};
const IndexPath kTlsRow{SettingNetWorkView::kSectionTransport, 2};
const IndexPath kNoCompressionRow{SettingNetWorkView::kSectionCompression, 0};
const IndexPath kBzip2Row{SettingNetWorkView::kSectionCompression, 1};
const IndexPath kPortRow{SettingNetWorkView::kSectionConnection, 0};

// The screen is not built in SetUp(), so that each test can store its values before the page first
// reads them.
class SettingNetWorkViewTest : public SettingsScreenTest {
 protected:
  // The presenter is only a blank root. With it the page can be presented and dismissed as on the
  // device, and a test can see from presentedViewController() whether the page has gone.
  void SetUp() override {
    startEngine();
    window = std::make_shared<Window>();
    presenter = std::make_shared<ViewController>();
    window->setRootViewController(presenter);
    window->makeKeyAndVisible();
  }
  // The page is taken down without animation while the window still exists, and the engine goes
  // last, after the fixture has let go of the screen that works on its configuration.
  void TearDown() override {
    if (presenter->presentedViewController()) presenter->dismissViewController(false);
    screen.reset();
    window.reset();
    NgnEngine::destroyInstance();
  }

  // Makes a new screen on each call, so a loop may call it again once the former page has been
  // dismissed.
  void open() {
    screen = std::make_shared<SettingNetWorkView>();
    presenter->presentViewController(screen, false);
    ui.settle();
  }
  // Look the cell up again after each reload instead of keeping the pointer. accessory() and
  // controlsIn() dereference the result directly, so they need a row that exists.
  TableViewCell* cell(IndexPath p) { return shownCell(screen->tableView, p); }
  Accessory accessory(IndexPath p) { return cell(p)->accessoryType(); }
  // Counts only direct subviews of the content view that are a Switch or a TextField. Labels do
  // not count, so a plain text row gives 0.
  int controlsIn(IndexPath p) {
    int n = 0;
    for (auto& v : cell(p)->contentView()->subviews())
      if (dynamic_cast<Switch*>(v.get()) || dynamic_cast<TextField*>(v.get())) ++n;
    return n;
  }

  std::shared_ptr<ViewController> presenter;
  std::shared_ptr<SettingNetWorkView> screen;
};

// All three rows are compared for each stored value, which proves that one row is ticked and also
// that the other two are not.
TEST_F(SettingNetWorkViewTest, StoredTransportIsCheckedWhateverItsCase) {
  struct Case {
    const char* stored;
    Accessory udp, tcp, tls;
  };
  // TLS in use is ticked too: the page shows the transport the account has.
  const Case cases[] = {
      {"tcp", Accessory::None, Accessory::Checkmark, Accessory::None},
      {"TCP", Accessory::None, Accessory::Checkmark, Accessory::None},
      {"Udp", Accessory::Checkmark, Accessory::None, Accessory::None},
      {"tls", Accessory::None, Accessory::None, Accessory::Checkmark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    config->setStringWithKey(NETWORK_TRANSPORT, std::string(c.stored));
    open();
    EXPECT_EQ(accessory(kUdpRow), c.udp);
    EXPECT_EQ(accessory(kTcpRow), c.tcp);
    EXPECT_EQ(accessory(kTlsRow), c.tls);
    // Frees the presenter for the next pass, where open() presents another screen that reads the
    // next stored value.
    presenter->dismissViewController(false);
    ui.settle();
  }
}

// One page stays open throughout, so each step starts from what the tap before it left in the
// store.
TEST_F(SettingNetWorkViewTest, TappingARowWritesAndMovesTheCheckMark) {
  config->setStringWithKey(NETWORK_TRANSPORT, std::string("udp"));
  config->setBoolWithKey(NETWORK_USE_SIGCOMP, true);
  config->setBoolWithKey(NETWORK_USE_SIGBBQ, true);
  open();
  // Both compressions set: bzip2 wins, as the registration does.
  EXPECT_EQ(accessory(kBzip2Row), Accessory::Checkmark);
  EXPECT_EQ(accessory(kNoCompressionRow), Accessory::None);

  // The value stored above is lower-case "udp", while a tap writes the upper-case form. The marks
  // are read without a reload by the test, so the screen itself has to refresh both the new row
  // and the old one.
  ASSERT_TRUE(ui.tapRow(screen->tableView, kTcpRow));
  EXPECT_EQ(config->getStringWithKey(NETWORK_TRANSPORT), "TCP");
  EXPECT_EQ(accessory(kTcpRow), Accessory::Checkmark);
  EXPECT_EQ(accessory(kUdpRow), Accessory::None);
  ASSERT_TRUE(ui.tapRow(screen->tableView, kTlsRow));
  EXPECT_EQ(config->getStringWithKey(NETWORK_TRANSPORT), "TLS");
  EXPECT_EQ(accessory(kTlsRow), Accessory::Checkmark);
  EXPECT_EQ(accessory(kTcpRow), Accessory::None);

  // Both compression flags were set to true at the start, so this single tap has to clear the two
  // of them.
  ASSERT_TRUE(ui.tapRow(screen->tableView, kNoCompressionRow));
  EXPECT_FALSE(config->getBoolWithKey(NETWORK_USE_SIGBBQ));
  EXPECT_FALSE(config->getBoolWithKey(NETWORK_USE_SIGCOMP));
  EXPECT_EQ(accessory(kNoCompressionRow), Accessory::Checkmark);

  // Choosing bzip2 turns on its own flag only; the other one stays false, as the tap before left
  // it.
  ASSERT_TRUE(ui.tapRow(screen->tableView, kBzip2Row));
  EXPECT_TRUE(config->getBoolWithKey(NETWORK_USE_SIGBBQ));
  EXPECT_FALSE(config->getBoolWithKey(NETWORK_USE_SIGCOMP));
}

TEST_F(SettingNetWorkViewTest, SwitchesAndPortFieldWriteTheirKeys) {
  config->setBoolWithKey(NETWORK_USE_3G, true);
  config->setBoolWithKey(NETWORK_USE_WIFI, false);
  open();
  ASSERT_TRUE(screen->switchwifi && screen->switch3g);
  // The stored Wi-Fi value is false, yet the switch is expected on and disabled: it does not
  // mirror its key, unlike the 3G switch below.
  EXPECT_TRUE(screen->switchwifi->isOn());
  EXPECT_FALSE(screen->switchwifi->isEnabled());
  ui.toggle(screen->switchwifi.get());
  EXPECT_FALSE(config->getBoolWithKey(NETWORK_USE_WIFI));  // the Wi-Fi switch cannot be changed

  EXPECT_TRUE(screen->switch3g->isOn());
  ASSERT_TRUE(ui.toggle(screen->switch3g.get()));
  EXPECT_FALSE(config->getBoolWithKey(NETWORK_USE_3G));

  struct Port {
    const char* typed;
    int stored;
    const char* shown;
  };
  // The number is read up to the first character that is not a digit, so "12ab" is stored as 12,
  // and "x", which has no leading digits, is stored as 0.
  const Port ports[] = {{"5070", 5070, "5070"}, {"12ab", 12, "12"}, {"x", 0, ""}, {"", 0, ""}};
  for (const auto& p : ports) {
    SCOPED_TRACE(p.typed);
    // Called for its effect, not its result: the port row has to be shown before its text field is
    // used.
    cell(kPortRow);
    ASSERT_TRUE(screen->txtport);
    // Without this the typed text would be added to what the last pass left, for example "12"
    // behind "5070".
    screen->txtport->setText("");
    ui.typeText(screen->txtport.get(), p.typed);
    ui.pressReturn(screen->txtport.get());
    EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), p.stored);
    // The reload fills the row from the stored number, so the text compared below is the stored
    // value and not what was typed: "12ab" comes back as "12".
    screen->tableView->reloadData();
    ui.settle();
    cell(kPortRow);
    EXPECT_EQ(screen->txtport->text(), p.shown);
  }
}

// A typed port is kept however its editing ends, not only by Return: a tap
// on another row (which reloads the table), the bar's Done.
TEST_F(SettingNetWorkViewTest, ATypedPortIsKeptByATapOnAnotherRowAndByDone) {
  config->setStringWithKey(NETWORK_TRANSPORT, std::string("UDP"));
  open();
  cell(kPortRow);
  ASSERT_TRUE(screen->txtport);
  // Return is deliberately not pressed. The number exists only in the field when the TCP row is
  // tapped, so that tap must store the port as well as the transport.
  ASSERT_TRUE(ui.typeText(screen->txtport.get(), "19601"));
  ASSERT_TRUE(ui.tapRow(screen->tableView, kTcpRow));
  EXPECT_EQ(config->getStringWithKey(NETWORK_TRANSPORT), "TCP");
  EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), 19601);
  cell(kPortRow);
  EXPECT_EQ(screen->txtport->text(), "19601");

  // Removing the last digit turns 19601 into 1960, and typing 5 makes it 19605, a value that
  // differs from the one already stored.
  ASSERT_TRUE(ui.deleteBackward(screen->txtport.get()));
  ASSERT_TRUE(ui.typeText(screen->txtport.get(), "5"));
  ASSERT_TRUE(ui.tapBarButton(screen->btnDone));
  EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), 19605) << "taken as the page goes";
  // Lets the animated dismissal finish. The port is checked once more afterwards, because the end
  // of editing during the dismissal must not overwrite it.
  ui.advance(1);
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
  EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), 19605);
}

// A typed port is read as a number with its range checked: one no port can
// have is refused with an alert and the stored port stays.
TEST_F(SettingNetWorkViewTest, APortNoServerCanHaveIsRefusedAndTheStoredOneKept) {
  config->setIntWithKey(NETWORK_PCSCF_PORT, 5070);
  open();
  struct Port {
    const char* typed;
    int stored;  // afterwards
    bool alert;
  };
  // 65536 is one above the highest port and 65535 is the highest. 4294972366 is 2^32 + 5070, so a
  // parser that wrapped to 32 bits would get 5070 and raise no alert. "1e10" stops at the letter
  // and gives 1, "nan" gives 0, and a leading space, a plus sign or zeros are accepted.
  const Port ports[] = {
      {"99999999999", 5070, true}, {"65536", 5070, true},   {"-5", 5070, true},
      {"4294972366", 5070, true},  {"1e10", 1, false},      {"nan", 0, false},
      {" +8080", 8080, false},     {"0000065535", 65535, false}, {"-0", 0, false},
  };
  for (const auto& p : ports) {
    SCOPED_TRACE(p.typed);
    // Each pass starts from 5070 again, since accepted cases overwrite it. The reload then brings
    // that value into the field.
    config->setIntWithKey(NETWORK_PCSCF_PORT, 5070);
    screen->tableView->reloadData();
    ui.settle();
    cell(kPortRow);
    // The count is compared as a difference, so alerts of earlier passes do not disturb the
    // result.
    const size_t alerts = ui.alerts().size();
    screen->txtport->setText("");
    ui.typeText(screen->txtport.get(), p.typed);
    ui.pressReturn(screen->txtport.get());
    EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), p.stored);
    EXPECT_EQ(ui.alerts().size(), alerts + (p.alert ? 1 : 0));
    // A refusal also puts the stored port back into the field. The alert is closed here so that it
    // does not cover the page in the next pass.
    if (p.alert) {
      EXPECT_EQ(ui.alerts().back()->message(), "The proxy port must be a number from 1 to 65535.");
      EXPECT_EQ(screen->txtport->text(), "5070");
      ui.tapAlertButton("OK");
    }
  }
}

// A row that added its control again on each reload, without removing the old one, would show more
// than one here after three reloads.
TEST_F(SettingNetWorkViewTest, ReloadedRowsNeverCarryTwoControls) {
  open();
  for (int i = 0; i < 3; ++i) {
    screen->tableView->reloadData();
    ui.settle();
  }
  EXPECT_EQ(controlsIn({SettingNetWorkView::kSectionType, 0}), 1);
  EXPECT_EQ(controlsIn({SettingNetWorkView::kSectionType, 1}), 1);
  EXPECT_EQ(controlsIn(kPortRow), 1);
  EXPECT_EQ(controlsIn(kTcpRow), 0);
}

TEST_F(SettingNetWorkViewTest, ResetAnsweredYesRestoresTheDefaultsAndNoChangesNothing) {
  config->setStringWithKey(NETWORK_TRANSPORT, std::string("udp"));
  config->setBoolWithKey(NETWORK_USE_SIGBBQ, true);
  config->setIntWithKey(NETWORK_PCSCF_PORT, 5070);
  open();

  ASSERT_TRUE(ui.tapBarButton(screen->settingdefault));
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->title(), "Reset the settings");
  ASSERT_TRUE(ui.tapAlertButton("No"));
  // Still in lower case as stored above, which shows that "No" did not even rewrite the value in
  // the form a tap uses.
  EXPECT_EQ(config->getStringWithKey(NETWORK_TRANSPORT), "udp");
  EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), 5070);

  ASSERT_TRUE(ui.tapBarButton(screen->settingdefault));
  ASSERT_TRUE(ui.tapAlertButton("Yes"));
  // The expected values are asked from the configuration service, so the test keeps working when a
  // default changes.
  EXPECT_EQ(config->getStringWithKey(NETWORK_TRANSPORT), config->getDefaultStringWithKey(NETWORK_TRANSPORT));
  EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), config->getDefaultIntWithKey(NETWORK_PCSCF_PORT));
  EXPECT_FALSE(config->getBoolWithKey(NETWORK_USE_SIGBBQ));
  // The table shows the defaults at once: the built-in transport is TCP.
  EXPECT_EQ(accessory(kTcpRow), Accessory::Checkmark);
  EXPECT_EQ(accessory(kNoCompressionRow), Accessory::Checkmark);
}

TEST_F(SettingNetWorkViewTest, AboutRowShowsTheVersionAndOpensTheAboutScreen) {
  // Set before open(), so that the About row finds the version when it is first filled. The tab in
  // the expected text separates the title from the version.
  platform::Bundle::main().setInfoValue("CFBundleShortVersionString", platform::Value("2.3.1"));
  open();
  auto rows = ui.tableRows(screen->tableView, SettingNetWorkView::kSectionAbout);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "About\t(2.3.1)");
  EXPECT_EQ(rows[1], "Check Version...");
  // The version check is static and outlives the screen. A failed ASSERT returns from the test
  // early, and the destructor still removes the stub then, so later tests do not inherit it.
  struct Restore {
    ~Restore() { SettingNetWorkView::setVersionCheck(nullptr); }
  } restore;
  SettingNetWorkView::setVersionCheck([](std::string*, std::string*) -> std::optional<std::string> { return ""; });
  ASSERT_TRUE(ui.tapRow(screen->tableView, {SettingNetWorkView::kSectionAbout, 1}));
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->message(), "You are the newest version!");
  ui.tapAlertButton("OK");
  // Without an answer the check says it failed, and why.
  SettingNetWorkView::setVersionCheck(nullptr);
  ASSERT_TRUE(ui.tapRow(screen->tableView, {SettingNetWorkView::kSectionAbout, 1}));
  ASSERT_NE(ui.topAlert(), nullptr);
  // rfind() with position 0 matches only at the start of the message. The rest is left open
  // because it names the server and the cause; it is printed if the check fails.
  EXPECT_EQ(ui.topAlert()->message().rfind("The version check failed: no answer from ", 0), 0u)
      << ui.topAlert()->message();
  ui.tapAlertButton("OK");
  // Tapped last, because the About screen then lies over this page.
  ASSERT_TRUE(ui.tapRow(screen->tableView, {SettingNetWorkView::kSectionAbout, 0}));
  ui.settle();
  ASSERT_NE(screen->presentedViewController(), nullptr);
  EXPECT_STREQ(screen->presentedViewController()->className(), "AboutViewController");
}

TEST_F(SettingNetWorkViewTest, LooksLikeASettingsSheetInBothOrientations) {
  config->setStringWithKey(NETWORK_TRANSPORT, std::string("tcp"));
  open();
  // The page stays open while the device turns, so this also covers a new layout of rows already
  // shown. The inset check after the loop runs in portrait, the last orientation.
  for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
    ui.rotate(o);
    ui.settle();
    auto path = env.root() / (std::string("network-settings-") + (isLandscape(o) ? "landscape" : "portrait") + ".png");
    auto picture = ui.screenshot(path);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(std::filesystem::exists(path));
    // Keeps a copy for viewing when the variable names a folder. The folder must exist, because
    // this form of copy_file() throws on an error; overwriting allows repeated runs.
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(path, std::filesystem::path(keep) / path.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    EXPECT_NE(ui.dump().find("Settings"), std::string::npos);
  }
  expectRowControlsInset(screen->tableView);
}

}  // namespace
