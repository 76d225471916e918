// The scheduled-message manager: the messages the chat server still holds
// for later delivery, one row each (kind or text, delivery time, recipient),
// sorted by id; a swipe deletes one on the server.
//
// Threads: main thread for the screen. The list notification may arrive on
// any thread: the list changes under its lock there, the table reload and the
// progress overlay move to the main thread.
// Ownership: the conversation list makes one and pushes it (its "Scheduled").
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Value.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform {
struct Notification;
}

class ManageScheduleViewController : public platform::ui::ViewController,
                                     public platform::ui::TableViewDataSource,
                                     public platform::ui::TableViewDelegate {
 public:
  ManageScheduleViewController();
  ~ManageScheduleViewController() override;
  const char* className() const override { return "ManageScheduleViewController"; }

  // "XMPP_RECEIVE_SCHEDULE_LIST": takes the new list.
  void DataComed(const platform::Notification& n);
  // "REFESHSCHEDULELIST": asks again unless a request is under way.
  void RefeshList(const platform::Notification& n);
  // The items by numeric id (equal ids in no particular order).
  static std::vector<platform::Value> sortListArray(std::vector<platform::Value> items);
  // "yy/MM/dd HH:mm" in the local time zone.
  static std::string datetoformat(platform::WallTime date);

  std::vector<platform::Value> ListScheduleAvaible() const;
  bool isGettingList() const { return isGettingList_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 60.0; }
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return true; }
  void commitEditingStyle(platform::ui::TableView&, platform::ui::TableViewCell::EditingStyle,
                          platform::ui::IndexPath p) override;

  platform::ui::TableView* SchTable = nullptr;

 private:
  void askForList();

  mutable std::mutex listMutex_;
  std::vector<platform::Value> list_;
  std::atomic<bool> isGettingList_{false};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
