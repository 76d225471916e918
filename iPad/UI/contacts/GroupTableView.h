// The back button of the company-group path: it keeps the groups from the
// root to the one shown. A short tap goes up one level; holding it 0.3 s
// lists the groups above the current one (nearest first) in a pop-over, and
// choosing one jumps back to it. The button only tells its delegate which
// group to show.
//
// Threads: main thread only.
// Ownership: made once by its owner (the buddy list's group bar); the
// delegate is borrowed and outlives the button.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "iPad/UI/contacts/TreeViewItem.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class GroupTableViewDelegate {
 public:
  virtual ~GroupTableViewDelegate() = default;
  // Show this group (now the last element of the path).
  virtual void backToParent(const TreeViewItemPtr& item) = 0;
  virtual void presentGroupTableViewController(platform::ui::ViewControllerPtr vc) = 0;
  virtual void dismissGroupTableViewController(bool animated, std::function<void()> completion) = 0;
};

class GroupTableView : public platform::ui::Button,
                       private platform::ui::TableViewDataSource,
                       private platform::ui::TableViewDelegate {
 public:
  static constexpr double kHoldSeconds = 0.3;

  explicit GroupTableView(platform::ui::Rect frame);
  ~GroupTableView() override;
  const char* className() const override { return "GroupTableView"; }

  void addGroupForParentArray(const TreeViewItemPtr& item);
  const std::vector<TreeViewItemPtr>& groupArray() const { return groupArray_; }
  void setGroupArray(std::vector<TreeViewItemPtr> path) { groupArray_ = std::move(path); }
  GroupTableViewDelegate* delegate() const { return delegate_; }
  void setDelegate(GroupTableViewDelegate* d) { delegate_ = d; }
  // The list while it is shown, else null.
  platform::ui::ViewController* tableController() const { return tableController_.get(); }
  platform::ui::TableView* listTable() const { return list_.get(); }
  // The pop-over went away without a choice (a tap outside).
  void forgetList();
  // Chooses row r of the shown list.
  void chooseRow(int row);

  void presentSelection();
  void removeSelectionAnimated(bool animated, std::function<void()> completion);

  void touchesBegan(const platform::ui::Touch& t) override;
  void touchesMoved(const platform::ui::Touch&) override {}
  void touchesEnded(const platform::ui::Touch& t) override;
  void touchesCancelled(const platform::ui::Touch& t) override;
  void layoutSubviews() override;

  std::shared_ptr<platform::ui::ImageView> chevron;

 private:
  int numberOfRows(platform::ui::TableView&, int) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;

  double touchStart_ = 0;
  platform::ui::Point pointStart_;
  bool significantMovement_ = false;
  std::vector<TreeViewItemPtr> groupArray_;
  platform::ui::ViewControllerPtr tableController_;
  std::shared_ptr<platform::ui::TableView> list_;
  std::vector<std::string> cells_;
  GroupTableViewDelegate* delegate_ = nullptr;
  // Bumped to cancel a scheduled list.
  uint64_t schedule_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
