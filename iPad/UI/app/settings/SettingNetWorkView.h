// The network settings of the account being entered on the login screen:
// the 3G permission, the SIP transport, the proxy port and the signalling
// compression, plus the version row, About and Reset. Every change goes to
// the settings store at once; the registration reads it next time.
//
// Threads: main thread only (it is a screen).
// Ownership: the login screen creates one per opening and presents it
// modally; the presentation keeps it until Done dismisses it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class NgnConfigurationService;

class SettingNetWorkView : public platform::ui::ViewController,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate,
                           public platform::ui::AlertViewDelegate {
 public:
  // Sections of the table, top to bottom.
  enum Section {
    kSectionType = 0,
    kSectionTransport = 1,
    kSectionConnection = 2,
    kSectionCompression = 3,
    kSectionAbout = 4
  };
  // Tags of the screen's alerts.
  static constexpr int kResetAlertTag = 1;
  static constexpr int kUpdateAlertTag = 100;
  static constexpr int kHighestPort = 65535;

  // The port the port field's text stores: its leading number (spaces and
  // a sign before it allowed), 0 for none; nullopt for a number no port
  // has (negative or past 65535), which the field refuses with an alert.
  static std::optional<int> portOfText(const std::string& text);

  // The version check the About section runs: the newer version ("" when
  // this one is the newest, none when the check failed, with `failure`
  // saying why) and the download address.
  using VersionCheck = std::function<std::optional<std::string>(std::string* updateUrl, std::string* failure)>;
  // Tests install one; by default it is the shell's CheckVersion.
  static void setVersionCheck(VersionCheck check);

  // `nibName`: "SettingNetWorkView".
  explicit SettingNetWorkView(const std::string& nibName = "SettingNetWorkView");
  ~SettingNetWorkView() override;
  const char* className() const override { return "SettingNetWorkView"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void didRotateFromInterfaceOrientation(platform::ui::Orientation from) override;

  // Table.
  int numberOfSections(platform::ui::TableView&) override;
  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  std::string titleForHeader(platform::ui::TableView&, int section) override;
  void willDisplayCell(platform::ui::TableView&, platform::ui::TableViewCell&, platform::ui::IndexPath) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return false; }

  // Control actions.
  void Textchangeport(platform::ui::Control& sender);
  void Textchangehost(platform::ui::Control& sender);
  void Textchangeidenty(platform::ui::Control& sender);
  void actionswitchwifi(platform::ui::Control& sender);
  void actionswitch3g(platform::ui::Control& sender);
  void actionswitchenablesigcomp(platform::ui::Control& sender);
  void actionswitchenablesigbbq(platform::ui::Control& sender);
  void InfoButtonClicked(platform::ui::Control& sender);
  void done(platform::ui::BarButtonItem& sender);
  void onTextFieldReturn(platform::ui::Control& sender);
  void onButtonsettingdefaultClick(platform::ui::BarButtonItem& sender);

  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

  // Outlets and fields, for the interface and for tests.
  platform::ui::TableView* tableView = nullptr;
  std::vector<std::string> TitleNetworkArray;
  std::vector<std::string> TypeNetworkArray;
  std::vector<std::string> ConnectionNetworkArray;
  std::vector<std::string> TransportNetworkArray;
  std::vector<std::string> CompressionArray;
  std::shared_ptr<platform::ui::TextField> txtidenty;
  std::shared_ptr<platform::ui::TextField> txthost;
  std::shared_ptr<platform::ui::TextField> txtport;
  std::shared_ptr<platform::ui::Switch> switchwifi;
  std::shared_ptr<platform::ui::Switch> switch3g;
  std::shared_ptr<platform::ui::Switch> switchenablesigcomp;
  std::shared_ptr<platform::ui::Switch> switchenablessigbbq;
  platform::ui::BarButtonItemPtr btnDone;
  NgnConfigurationService* mConfigurationService = nullptr;
  platform::ui::BarButtonItemPtr settingdefault;
  platform::ui::NavigationItem* cusNavigationItem = nullptr;
  std::string mUpdateUrl;
  platform::ui::Toolbar* _toolBar = nullptr;

 private:
  void openAbout();
  void checkVersion();
  void showAlert(std::shared_ptr<platform::ui::AlertView> alert);
  platform::ui::Label* titleLabelOf(platform::ui::TableViewCell& cell) const;
  std::string rowTitle(platform::ui::IndexPath p) const;

  std::shared_ptr<platform::ui::AlertView> alert_;  // the alert on screen, kept until answered
};
