// A short list of choices ("Low", "Medium", "High") shown in a pop-over:
// one row per string; a tapped row is handed to the delegate, which closes
// the pop-over itself.
//
// Threads: main thread only. Ownership: made and kept by the screen that
// shows it; the delegate is not owned and must outlive the list or be
// cleared first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class DropDownPickerDelegate {
 public:
  virtual ~DropDownPickerDelegate() = default;
  virtual void dropDownItemSelected(const std::string& item) = 0;
};

class CustomDropDownListViewController : public platform::ui::ViewController,
                                         public platform::ui::TableViewDataSource,
                                         public platform::ui::TableViewDelegate {
 public:
  explicit CustomDropDownListViewController(
      platform::ui::TableView::Style style = platform::ui::TableView::Style::Plain);
  static std::shared_ptr<CustomDropDownListViewController> initWithStyle(platform::ui::TableView::Style style) {
    return std::make_shared<CustomDropDownListViewController>(style);
  }
  const char* className() const override { return "CustomDropDownListViewController"; }

  // Keeps its own copy of the strings as the rows; the owner reloads the
  // table afterwards.
  void setDropDownArray(const std::vector<std::string>& items) { dropDownArray_ = items; }
  void set_dropDownArray(std::vector<std::string> items) { dropDownArray_ = std::move(items); }
  const std::vector<std::string>& _dropDownArray() const { return dropDownArray_; }
  void set_delegate(DropDownPickerDelegate* d) { delegate_ = d; }
  DropDownPickerDelegate* _delegate() const { return delegate_; }
  // The list's table (loads the view).
  platform::ui::TableView* tableView();

  void loadView() override;
  void viewDidLoad() override;
  bool clearsSelectionOnViewWillAppear() const { return false; }
  bool shouldAutorotate() override { return true; }
  unsigned supportedInterfaceOrientations() override { return platform::ui::OrientationMask::Portrait; }
  bool shouldAutorotateToInterfaceOrientation(platform::ui::Orientation o) override {
    return o == platform::ui::Orientation::Portrait;
  }

  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;

 private:
  platform::ui::TableView::Style style_;
  std::vector<std::string> dropDownArray_;
  DropDownPickerDelegate* delegate_ = nullptr;
};
