// The call log of the signed-in account: the audio and video calls of the
// history grouped per party and status (or the single calls of one group in
// detail mode), the All / Missed filter, clearing and editing, a row's
// actions (call back, video, chat, contact), a key pad to dial, and the
// registration state with the user's identity. Leaving the screen marks the
// calls seen, which clears the call tab's badge.
//
// Threads: main thread only (notifications arrive there; the key pad's
// checks are main-run-loop delayed jobs).
// Ownership: built from the main interface file inside the tab bar's
// navigation controller; the tab bar and the application delegate keep it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iPad/UI/calls/CallLogScreen.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"

class NgnContact;
namespace platform {
struct Notification;
}

class RecentsViewController : public CallLogScreen {
 public:
  // A row's accessory button carries the row index plus this.
  static constexpr int kAccessoryTagBase = 35;
  // The key pad's long-press thresholds (seconds).
  static constexpr double kLongPressDelay = 1.0;
  static constexpr double kDeleteRepeatDelay = 0.5;

  RecentsViewController();
  ~RecentsViewController() override;
  const char* className() const override { return "RecentsViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidUnload() override;
  void viewWillLayoutSubviews() override;

  void refreshData() override;
  void updateStatus();
  // Signs out: no automatic login after going offline, presence offline,
  // unregistered. The switch follows with the next registration event.
  void onExitbutton();

  void onButtonToolBarItemClick(platform::ui::BarButtonItem& sender);
  void nextIconClick(platform::ui::Control& sender);
  void backIconClick();

  void onButtonNumpadDown(platform::ui::Button& sender);
  void onButtonNumpadUp(platform::ui::Button& sender);
  void onLongClick(platform::ui::Button* sender);
  void DeleteInputText(platform::ui::Button& sender);

  // Table.
  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView&, platform::ui::TableViewCell::EditingStyle style,
                          platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;

  void actionSheetClickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;

  // Outlets beside the shared ones.
  platform::ui::Button* deleteInputText = nullptr;
  platform::ui::BarButtonItemPtr barButtonItemBack;
  platform::ui::Toolbar* toolbarBack = nullptr;

  // Settable; not read by the screen.
  std::shared_ptr<NgnContact> contact;
  std::string remoteParty, remotePartyUri;

  // State, readable by tests.
  const std::vector<std::shared_ptr<CallHistory>>& histories() const { return mHistories; }
  bool isDetail() const { return isDetail_; }
  int buttonAtIndexpath() const { return _buttonAtIndexpath; }

 private:
  void onHistoryEvent(const platform::Notification& n);
  void onContactEvent(const platform::Notification& n);
  void onRegistrationEvent(const platform::Notification& n);
  // Steps 2 and 3 of a refresh: the rows from mEvents, the detail row found
  // again by its name.
  void rebuildRows();
  // The row shown in detail mode: the one at _buttonAtIndexpath when it is
  // inside the rows, else the first; null without rows.
  std::shared_ptr<CallHistory> detailRow() const;
  void showListMode();
  // In the detail mode, the row of the party shown.
  void findDetailRow();
  void showDetailMode();
  void showRowSheet(int row);
  void onRowAction(int index);
  double now() const;
  void scheduleLongClick(platform::ui::Button* key, double delay);

  std::vector<std::shared_ptr<CallHistory>> mHistories;
  // The rows the view's load built, until its first appearance uses them
  // (the history's and contacts' notifications keep them current between).
  bool rowsFromLoad_ = false;
  bool isDetail_ = false;
  int _buttonAtIndexpath = 0;
  double timeStamp = 0;
  std::string currRemotePartyDisplayName;
};
