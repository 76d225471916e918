// The video quality screen: how stored values read, what each sheet
// stores, the high-definition bandwidth rule per network, the TCP rows,
// and its look.
#include "iPad/UI/app/settings/SettingVideoQualityView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "tests/iPad/UI/app/settings/SettingsScreenTest.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using namespace platform::ui;
using V = SettingVideoQualityView;

// Tests the video quality list by writing codes and bandwidths to `config`, reading the value
// labels, and picking entries from the action sheets. The screen is already shown when a test
// begins, so a value stored directly needs a reloadData() before its row is read, whereas a choice
// made through a sheet refreshes the row by itself. Wi-Fi and cellular have separate keys, and
// several tests give them different values so that a write to the wrong network is noticed.
constexpr char kWarning[] = "High definition video need more bandwidth, we change the bandwidth to 512K automatically!";

class SettingVideoQualityViewTest : public SettingsScreenTest {
 protected:
  void SetUp() override {
    useBundledResources();
    startEngine();
    screen = std::make_shared<V>();
    showInNavigation(screen);
    ui.settle();
  }
  // The window and the navigation are released before the fixture's own reference to the screen,
  // and the engine is destroyed after all three.
  void TearDown() override {
    window.reset();
    nav.reset();
    screen.reset();
    NgnEngine::destroyInstance();
  }
  // The list has its rows in section 0, so a row number from the V constants is enough.
  TableViewCell* cell(int row) { return shownCell(screen->tableView, {0, row}); }
  // A value label is recognised by its left edge at exactly 150, which tells it from the row's
  // title. If the screen moves that column, this filter must move with it.
  std::vector<std::string> valueLabels(int row) {
    std::vector<std::string> texts;
    for (auto& v : cell(row)->contentView()->subviews())
      if (auto* l = dynamic_cast<Label*>(v.get()); l && l->frame().origin.x == 150) texts.push_back(l->text());
    return texts;
  }
  // Any count other than one becomes a text such as "(2 labels)", so a doubled or lacking label
  // shows up in the failure message.
  std::string valueOf(int row) {
    auto texts = valueLabels(row);
    return texts.size() == 1 ? texts[0] : "(" + std::to_string(texts.size()) + " labels)";
  }
  // An ASSERT that fails in here ends only this helper, not the test that called it; the checks
  // after the call still run.
  void choose(int row, const std::string& button) {
    ASSERT_TRUE(ui.tapRow(screen->tableView, {0, row}));
    ASSERT_NE(ui.topSheet(), nullptr);
    ASSERT_TRUE(ui.tapSheetButton(button));
  }

  std::shared_ptr<V> screen;
};

TEST_F(SettingVideoQualityViewTest, StoredValuesReadAsBandwidthsAndSizes) {
  struct Case {
    int kbps;
    const char* shown;
  };
  // The larger values are divided by 1024 and shown with two decimals: 1536 / 1024 gives "1.50
  // Mbps", and 1024 gives "1.00 Mbps". 512 and 100 stay in Kbps.
  const Case bandwidths[] = {{1536, "1.50 Mbps"}, {512, "512 Kbps"}, {1024, "1.00 Mbps"}, {100, "100 Kbps"}};
  for (const auto& c : bandwidths) {
    SCOPED_TRACE(c.kbps);
    config->setIntWithKey(WLAN_MEDIA_VIDEO_BANDWIDTH, c.kbps);
    config->setIntWithKey(THREEG_MEDIA_VIDEO_BANDWIDTH, c.kbps);
    screen->tableView->reloadData();
    EXPECT_EQ(valueOf(V::kWlanBandwidth), c.shown);
    EXPECT_EQ(valueOf(V::kCellularBandwidth), c.shown);
  }
  // Code 4 is High Definition, and 9, which lies beyond it, reads the same instead of leaving the
  // row without a name.
  const std::pair<int, const char*> sizes[] = {{0, "Auto"}, {3, "Large"}, {4, "High Definition"}, {9, "High Definition"}};
  for (const auto& [code, shown] : sizes) {
    config->setIntWithKey(WLAN_MEDIA_VIDEO_SIZE, code);
    screen->tableView->reloadData();
    EXPECT_EQ(valueOf(V::kWlanSize), shown) << code;
  }
  // Re-showing rows leaves one value label on each.
  for (int i = 0; i < 3; ++i) {
    screen->tableView->reloadData();
    ui.settle();
  }
  // The TCP rows have no value label; they show their state by a check mark.
  EXPECT_EQ(valueLabels(V::kWlanBandwidth).size(), 1u);
  EXPECT_TRUE(valueLabels(V::kVideoTcp).empty());
}

TEST_F(SettingVideoQualityViewTest, SheetsStoreTheChoiceAndCancelStoresNothing) {
  // Two different start values, so that a choice stored for the wrong network cannot go unnoticed.
  config->setIntWithKey(WLAN_MEDIA_VIDEO_BANDWIDTH, 192);
  config->setIntWithKey(THREEG_MEDIA_VIDEO_BANDWIDTH, 64);
  choose(V::kWlanBandwidth, "Cancel");
  EXPECT_EQ(config->getIntWithKey(WLAN_MEDIA_VIDEO_BANDWIDTH), 192);
  choose(V::kWlanBandwidth, "256 Kbps");
  EXPECT_EQ(config->getIntWithKey(WLAN_MEDIA_VIDEO_BANDWIDTH), 256);
  EXPECT_EQ(config->getIntWithKey(THREEG_MEDIA_VIDEO_BANDWIDTH), 64) << "the networks are independent";
  EXPECT_EQ(valueOf(V::kWlanBandwidth), "256 Kbps");
  choose(V::kCellularSize, "Medium");
  EXPECT_EQ(config->getIntWithKey(THREEG_MEDIA_VIDEO_SIZE), 2);
  // Whatever the Wi-Fi size is at this point, cancelling the cellular sheet must leave it alone,
  // together with the 2 just stored for cellular.
  int wlanSize = config->getIntWithKey(WLAN_MEDIA_VIDEO_SIZE);
  choose(V::kCellularSize, "Cancel");
  EXPECT_EQ(config->getIntWithKey(THREEG_MEDIA_VIDEO_SIZE), 2);
  EXPECT_EQ(config->getIntWithKey(WLAN_MEDIA_VIDEO_SIZE), wlanSize);
}

TEST_F(SettingVideoQualityViewTest, HighDefinitionRaisesOnlyItsNetworksBandwidthTo512WithAWarning) {
  struct Case {
    int sizeRow;
    const char* bandwidthKey;
    const char* otherKey;
    int before;
    bool warns;
  };
  // 384 and 64 are below the limit and are raised to 512 with a warning. 512 is the edge: it is
  // already enough, so it stays and no alert appears.
  const Case cases[] = {
      {V::kWlanSize, WLAN_MEDIA_VIDEO_BANDWIDTH, THREEG_MEDIA_VIDEO_BANDWIDTH, 384, true},
      {V::kWlanSize, WLAN_MEDIA_VIDEO_BANDWIDTH, THREEG_MEDIA_VIDEO_BANDWIDTH, 512, false},
      {V::kCellularSize, THREEG_MEDIA_VIDEO_BANDWIDTH, WLAN_MEDIA_VIDEO_BANDWIDTH, 64, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bandwidthKey) + " " + std::to_string(c.before));
    config->setIntWithKey(c.bandwidthKey, c.before);
    // 96 is also below 512, so a rule that raised both networks would change it and fail here.
    config->setIntWithKey(c.otherKey, 96);
    choose(c.sizeRow, "High Definition");
    EXPECT_EQ(config->getIntWithKey(c.sizeRow == V::kWlanSize ? WLAN_MEDIA_VIDEO_SIZE : THREEG_MEDIA_VIDEO_SIZE), 4);
    EXPECT_EQ(config->getIntWithKey(c.bandwidthKey), 512);
    EXPECT_EQ(config->getIntWithKey(c.otherKey), 96);
    if (c.warns) {
      ASSERT_NE(ui.topAlert(), nullptr);
      EXPECT_EQ(ui.topAlert()->title(), "Warning...");
      EXPECT_EQ(ui.topAlert()->message(), kWarning);
      // The alert has to be closed, since the next case expects that none is showing.
      ui.tapAlertButton("OK");
    } else {
      EXPECT_EQ(ui.topAlert(), nullptr);
    }
  }
}

TEST_F(SettingVideoQualityViewTest, TcpRowsToggleTheirKeyAndShowACheckMark) {
  for (int row : {int(V::kVideoTcp), int(V::kAudioTcp)}) {
    const char* key = row == V::kVideoTcp ? MEDIA_VIDEO_TRANSPORT_TCP_2 : MEDIA_AUDIO_TRANSPORT_TCP_2;
    SCOPED_TRACE(key);
    // The start value is read and not assumed, so the test holds for either default. Two taps must
    // lead back to it.
    bool first = config->getBoolWithKey(key);
    ASSERT_TRUE(ui.tapRow(screen->tableView, {0, row}));
    EXPECT_EQ(config->getBoolWithKey(key), !first);
    EXPECT_EQ(cell(row)->accessoryType(),
              !first ? TableViewCell::Accessory::Checkmark : TableViewCell::Accessory::None);
    ASSERT_TRUE(ui.tapRow(screen->tableView, {0, row}));
    EXPECT_EQ(config->getBoolWithKey(key), first);
  }
}

TEST_F(SettingVideoQualityViewTest, LooksLikeASettingsListInBothOrientations) {
  // 1536 puts a value in the Mbps form into the picture.
  config->setIntWithKey(WLAN_MEDIA_VIDEO_BANDWIDTH, 1536);
  for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
    ui.rotate(o);
    ui.settle();
    std::string name = std::string("video-quality-") + (isLandscape(o) ? "landscape" : "portrait");
    auto path = env.root() / (name + ".png");
    ASSERT_TRUE(ui.screenshot(path));
    // The copy is made only on request, and the named folder must already exist, because
    // copy_file() throws otherwise.
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
