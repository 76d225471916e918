// The main settings screen, the Settings tab: the own number, the profile
// and call-settings pages, video quality, tell a friend, help, about, the
// version check, Reset of the call settings and Logout. Every change goes
// to the settings store at once; there is no save step.
//
// Threads: main thread only (it is a screen). The version check and the
// password change block the main thread until their web requests answer.
// Ownership: the main interface creates the one of the Settings tab; its
// navigation controller keeps it. The screen keeps the alert or sheet on
// screen until it is answered.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iPad/UI/app/settings/MediaSwitches.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class NgnConfigurationService;

// The NAT and codec operations (MediaSwitches) are here for controls a
// layout may bind; the table itself shows none of them.
class SettingView : public platform::ui::ViewController,
                    public MediaSwitches,
                    public platform::ui::TableViewDataSource,
                    public platform::ui::TableViewDelegate,
                    public platform::ui::AlertViewDelegate,
                    public platform::ui::ActionSheetDelegate {
 public:
  enum Section { kSectionProfile = 0, kSectionEmpty = 1, kSectionAdvance = 2, kSectionAbout = 3, kSectionLogout = 4 };
  // Tags of the screen's alerts and sheets.
  static constexpr int kResetAlertTag = 1;
  static constexpr int kPasswordAlertTag = 2;
  static constexpr int kUpdateAlertTag = 100;
  static constexpr int kTellAFriendSheetTag = 105;
  static constexpr char kInterfaceName[] = "SettingView";

  // The version check of the About section: the newer version ("" when
  // this one is the newest, none when the check failed, with `failure`
  // saying why); sets the download address.
  using VersionCheck = std::function<std::optional<std::string>(std::string& updateUrl, std::string* failure)>;
  // Tests install one; by default it is the shell's CheckVersion.
  static void setVersionCheck(VersionCheck check);
  // Replace what a profile or call-settings row opens (nType 0 to 3; by
  // default a MyProfileController) and what "Video Quality Settings" opens
  // (by default a SettingVideoQualityView).
  using PageFactory = std::function<platform::ui::ViewControllerPtr(int nType)>;
  static void setProfilePageFactory(PageFactory factory);
  static void setVideoQualityPageFactory(std::function<platform::ui::ViewControllerPtr()> factory);

  explicit SettingView(const std::string& nibName = kInterfaceName);
  ~SettingView() override;
  const char* className() const override { return "SettingView"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation to, double duration) override;
  void didRotateFromInterfaceOrientation(platform::ui::Orientation from) override;

  // Table.
  int numberOfSections(platform::ui::TableView&) override;
  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  std::string titleForHeader(platform::ui::TableView&, int section) override;
  platform::ui::ViewPtr viewForHeader(platform::ui::TableView&, int section) override;
  double heightForHeader(platform::ui::TableView&, int section) override;
  void willDisplayCell(platform::ui::TableView&, platform::ui::TableViewCell&, platform::ui::IndexPath) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return false; }

  // Actions.
  void Logout();
  void onButtonsettingdefaultClick(platform::ui::BarButtonItem& sender);
  void InfoButtonClicked(platform::ui::Control& sender);
  void actionswitchPushNotifications(platform::ui::Switch& sender);
  void changePass();
  void onTextFieldReturn(platform::ui::Control& sender);
  // Sends the password change; true when the service accepted it.
  bool postToHTTP(const std::string& newPassword);

  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
  void actionSheetClickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;

  // Outlets and fields, for the interface and for tests.
  platform::ui::TableView* tableView = nullptr;
  std::vector<std::string> TitleArray;
  NgnConfigurationService* mConfigurationService = nullptr;
  platform::ui::BarButtonItemPtr settingdefault;
  std::shared_ptr<platform::ui::TextField> oldPass, newPass, confirmNewPass;
  std::shared_ptr<platform::ui::AlertView> alertNotice;
  std::string mUpdateUrl;

 protected:
  NgnConfigurationService* settingsStore() const override { return mConfigurationService; }

 private:
  void openAbout();
  void checkVersion();
  void push(platform::ui::ViewControllerPtr screen);
  void showAlert(std::shared_ptr<platform::ui::AlertView> alert);
  void notice(const std::string& message, bool remember);
  void submitPassword();
  void layoutForOrientation(platform::ui::Orientation o);
  std::string rowTitle(platform::ui::IndexPath p) const;
  // The own contact's main number, else the id the user signed in with.
  static std::string myNumber();

  std::shared_ptr<platform::ui::AlertView> alert_;  // the alert on screen, kept until answered
  std::shared_ptr<platform::ui::ActionSheet> sheet_;
};
