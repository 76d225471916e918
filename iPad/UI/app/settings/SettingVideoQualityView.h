// The video bandwidth and picture size used on a wireless LAN and on a
// cellular network, and whether audio and video media go over TCP. Every
// choice is written to the settings store at once; calls read the values
// when they start.
//
// Threads: main thread only (it is a screen).
// Ownership: the main settings screen creates one per opening and pushes
// it; the navigation keeps it. It keeps the sheet or alert on screen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class NgnConfigurationService;

class SettingVideoQualityView : public platform::ui::ViewController,
                                public platform::ui::TableViewDataSource,
                                public platform::ui::TableViewDelegate,
                                public platform::ui::ActionSheetDelegate {
 public:
  enum Row { kWlanBandwidth = 0, kWlanSize = 1, kCellularBandwidth = 2, kCellularSize = 3, kVideoTcp = 4, kAudioTcp = 5 };
  // Sheet tags: 100 + the row.
  static constexpr int kSheetTagBase = 100;
  static constexpr char kInterfaceName[] = "SettingVideoQualityView";
  // Bandwidth choices in kbit/s, in the sheet's button order.
  static constexpr int kBandwidths[] = {64, 96, 128, 192, 256, 384, 512};
  static constexpr int kHighDefinition = 4;
  static constexpr int kHighDefinitionBandwidth = 512;

  explicit SettingVideoQualityView(const std::string& nibName = kInterfaceName);
  ~SettingVideoQualityView() override;
  const char* className() const override { return "SettingVideoQualityView"; }

  void viewDidLoad() override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation to, double duration) override;

  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  std::string titleForHeader(platform::ui::TableView&, int section) override;
  void willDisplayCell(platform::ui::TableView&, platform::ui::TableViewCell&, platform::ui::IndexPath) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return false; }
  void actionSheetClickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;

  // "%d Kbps" below 1024, "%.2f Mbps" from there on.
  static std::string bandwidthText(int kbps);
  // "Auto" .. "Large"; any other code "High Definition".
  static std::string sizeText(int code);

  std::vector<std::string> VideoQualityArray;
  platform::ui::TableView* tableView = nullptr;
  NgnConfigurationService* mConfigurationService = nullptr;

 private:
  std::shared_ptr<platform::ui::ActionSheet> sheet_;
  std::shared_ptr<platform::ui::AlertView> alert_;
};
