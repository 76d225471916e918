// The duration chooser shown in a pop-over by the creation form and the
// meetings tab: eight rows (15 and 30 minutes, 1 and 2 hours, 1 and 2 days,
// "Unlimited", "Other"), a count-down picker for "Other", Done and Cancel.
// Its answer goes to the delegate, which closes the pop-over.
//
// Threads: main thread only.
// Ownership: made once by its owner and kept; the delegate is not owned.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Picker.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class PopoverDurationDelegate {
 public:
  virtual ~PopoverDurationDelegate() = default;
  // `index` 0..7 is the row picked, `seconds` the count-down value.
  virtual void actionDone(int index, int seconds) = 0;
  virtual void actionCancel() = 0;
};

class PopoverDurationView : public platform::ui::ViewController,
                            private platform::ui::TableViewDataSource,
                            private platform::ui::TableViewDelegate {
 public:
  PopoverDurationView();
  const char* className() const override { return "PopoverDurationView"; }
  void viewDidLoad() override;

  void setDelegate(PopoverDurationDelegate* d) { delegate_ = d; }
  PopoverDurationDelegate* delegate() const { return delegate_; }
  // The Done and Cancel buttons.
  void done();
  void cancel();

  const std::vector<std::string>& DurationItem() const { return items_; }
  unsigned indexChecked() const { return indexChecked_; }
  int setSeconds() const { return seconds_; }
  platform::ui::TableView* tableView() const { return table_.get(); }
  platform::ui::DatePicker* timePicker() const { return picker_.get(); }

 private:
  int numberOfRows(platform::ui::TableView&, int) override { return int(items_.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void didDeselectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;

  PopoverDurationDelegate* delegate_ = nullptr;
  std::vector<std::string> items_;
  unsigned indexChecked_ = 0;
  int seconds_ = 0;
  bool picked_ = false;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::DatePicker> picker_;
};
