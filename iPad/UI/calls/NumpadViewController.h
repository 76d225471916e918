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

#include "iPad/UI/calls/CallLogScreen.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"

namespace platform {
struct Notification;
}

class NumpadViewController : public CallLogScreen {
 public:
  // Holding 0 this long types "+"; holding delete repeats after it.
  static constexpr double kLongPressDelay = 0.5;

  NumpadViewController();
  ~NumpadViewController() override;
  const char* className() const override { return "NumpadViewController"; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidUnload() override;
  void viewWillLayoutSubviews() override;

  void updateStatus();
  // Signs out as the recents screen's exit does.
  void onLoginSwitch();
  void onButtonToolBarItemClick(platform::ui::BarButtonItem& sender);
  void onButtonNumpadDown(platform::ui::Button& sender);
  void onButtonNumpadUp(platform::ui::Button& sender);
  void onLongClick(platform::ui::Button* sender);

  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView&, platform::ui::TableViewCell::EditingStyle style,
                          platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void actionSheetClickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;

  // Outlets beside the shared ones.
  platform::ui::Button* deleteKey = nullptr;

 private:
  void onHistoryEvent(const platform::Notification& n);
  void onRegistrationEvent(const platform::Notification& n);
  void scheduleLongClick(platform::ui::Button* key, double delay);
  void routeToSpeaker();
  void setDialled(const std::string& text);

  std::shared_ptr<platform::ui::AlertView> alert_;
  platform::DelayedHandle zeroCheck_;
};
