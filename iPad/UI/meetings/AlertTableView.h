// An alert holding a short table to pick one row: the row picked, the
// "Uncheck" button (modal alerts only) or "Cancel" goes back to the caller.
// The message only makes room for the table (48 points a row, 207 for more
// than five rows).
//
// Threads: main thread only.
// Ownership: held by whoever shows it while shown; the caller is not owned.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"

class AlertTableViewDelegate {
 public:
  virtual ~AlertTableViewDelegate() = default;
  // `value` is the picked row's text, "-2" for Uncheck or "-1" for Cancel;
  // `context` and `itemValue` are none for some endings.
  virtual void didSelectRowAtIndex(int row, int section, std::shared_ptr<platform::Object> context,
                                   const std::string& value, platform::Dictionary* itemValue, int selectedRow) = 0;
};

class AlertTableView : public platform::ui::AlertViewDelegate,
                       private platform::ui::TableViewDataSource,
                       private platform::ui::TableViewDelegate,
                       public std::enable_shared_from_this<AlertTableView> {
 public:
  // `isModal` decides, when the alert is built, whether "Uncheck" is offered.
  static std::shared_ptr<AlertTableView> initWithCaller(AlertTableViewDelegate* caller, std::vector<platform::Value> data,
                                                        const std::string& title,
                                                        std::shared_ptr<platform::Object> context,
                                                        platform::Dictionary itemValue, int section, int row,
                                                        bool isModal = false);
  ~AlertTableView() override;

  void show();

  platform::ui::AlertView* alert() const { return alert_.get(); }
  platform::ui::TableView* myTableView() const { return table_.get(); }
  int tableHeight() const { return tableHeight_; }
  const platform::Dictionary& itemValue() const { return itemValue_; }
  bool isModal() const { return isModal_; }

 private:
  AlertTableView() = default;
  int checkedRow() const;
  void alertViewClickedButtonAtIndex(platform::ui::AlertView&, int index) override;
  void alertViewDidDismiss(platform::ui::AlertView&, int index) override;
  void release();
  int numberOfRows(platform::ui::TableView&, int) override { return int(data_.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;

  AlertTableViewDelegate* caller_ = nullptr;
  std::shared_ptr<platform::Object> context_;
  std::vector<platform::Value> data_;
  platform::Dictionary itemValue_;
  int sectionSelected_ = 0;
  int selectedRow_ = 0;
  bool isModal_ = false;
  int tableHeight_ = 0;
  std::shared_ptr<platform::ui::AlertView> alert_;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<AlertTableView> keepAlive_;
};
