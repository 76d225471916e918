// The dial pad: a key pad with the number, call keys and, beside it, the
// account's recent audio and video calls one line per call (All / Missed,
// clearing, a row's call-back and chat actions), and the registration state
// with a switch and the user's identity. A registration the server replaced
// by a login elsewhere signs the account out with "Login lost".
//
// Threads: main thread only (notifications arrive there; the key pad's
// checks are main-run-loop delayed jobs).
// Ownership: built from the main interface file inside the tab bar's
// navigation controller; the tab bar keeps it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/calls/CallHistory.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class NgnConfigurationService;
class NgnHistoryEvent;
class NgnHistoryService;
class NgnSipService;
namespace platform {
class Notification;
}

class NumpadViewController : public platform::ui::ViewController,
                             public platform::ui::TableViewDataSource,
                             public platform::ui::TableViewDelegate,
                             public platform::ui::ActionSheetDelegate {
 public:
  static constexpr int kClearSheetTag = 0;
  static constexpr int kRowSheetTag = 1;
  // Holding 0 this long types "+"; holding delete repeats after it.
  static constexpr double kLongPressDelay = 0.5;
  static constexpr double kDeleteRepeatInterval = 0.1;

  NumpadViewController();
  ~NumpadViewController() override;
  const char* className() const override { return "NumpadViewController"; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidUnload() override;
  void viewWillLayoutSubviews() override;

  void refreshData();
  void refreshDataAndReload();
  void updateStatus();
  // Signs out as the recents screen's exit does.
  void onLoginSwitch();
  void textFieldReturn();
  void onButtonToolBarItemClick(platform::ui::BarButtonItem& sender);
  void onButtonNumpadDown(platform::ui::Button& sender);
  void onButtonNumpadUp(platform::ui::Button& sender);
  void onLongClick(platform::ui::Button* sender);

  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView&, platform::ui::TableViewCell::EditingStyle style,
                          platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  void actionSheetClickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;

  // Outlets.
  platform::ui::ActivityIndicator* activityIndicator = nullptr;
  platform::ui::Switch* loginStatus = nullptr;
  platform::ui::View* viewStatus = nullptr;
  platform::ui::TextField* labelNumber = nullptr;
  platform::ui::Label* labelStatus = nullptr;
  platform::ui::Button* buttonMakeAudioCall = nullptr;
  platform::ui::View* numView = nullptr;
  platform::ui::Button* deleteKey = nullptr;
  platform::ui::TableView* tableView = nullptr;
  platform::ui::Toolbar* toolbar = nullptr;
  platform::ui::BarButtonItemPtr barButtonItemAll, barButtonItemMissed, barButtonItemClear;

  const std::vector<std::shared_ptr<NgnHistoryEvent>>& events() const { return mEvents; }
  int statusFilter() const { return mStatusFilter; }

 private:
  void onHistoryEvent(const platform::Notification& n);
  void onRegistrationEvent(const platform::Notification& n);
  std::string number() const;
  void setNumber(const std::string& text);
  void scheduleLongClick(platform::ui::Button* key, double delay);
  void routeToSpeaker();

  NgnSipService* mSipService = nullptr;
  NgnConfigurationService* mConfigurationService = nullptr;
  std::vector<std::shared_ptr<NgnHistoryEvent>> mEvents;
  int mStatusFilter = CallHistory::kFilterAll;
  NgnHistoryService* mHistoryService = nullptr;
  int sheetRow_ = -1;
  std::shared_ptr<platform::ui::ActionSheet> sheet_;
  std::shared_ptr<platform::ui::AlertView> alert_;
  platform::DelayedHandle zeroCheck_;
  std::vector<platform::DelayedHandle> pendingChecks_;
};
