// One recent set of meeting participants ("id,name" items separated by
// ";") with a call button, which creates the meeting at once and joins it,
// and a settings button, which opens the creation form with them.
//
// Threads: main thread only.
// Ownership: made and shown by whoever holds the participant text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class RecentMCU : public platform::ui::ViewController, private platform::ui::TableViewDataSource {
 public:
  RecentMCU();
  const char* className() const override { return "RecentMCU"; }

  void setStrParticipants(std::string s) { strParticipants_ = std::move(s); }
  const std::string& strParticipants() const { return strParticipants_; }
  const std::vector<std::string>& contacts() const { return contacts_; }
  // The call (buttonCallMCU) and settings (buttonSettingMCU) buttons.
  void onButtonClicked(platform::ui::Button* sender);
  // Puts the items into a fresh MCUdata.
  void setMeetingList();

  platform::ui::TableView* tableView() const { return table_.get(); }
  platform::ui::Button* buttonCallMCU() const { return call_.get(); }
  platform::ui::Button* buttonSettingMCU() const { return settings_.get(); }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  void joinIfAsked();
  int numberOfRows(platform::ui::TableView&, int) override { return int(contacts_.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return false; }

  std::string strParticipants_;
  std::vector<std::string> contacts_;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::View> footer_;
  std::shared_ptr<platform::ui::Button> call_, settings_;
};
