// The views of the contact and group selection tree: the group section
// header `GroupCell`, the person row `SubCell` and the company-group row
// `GroupCellCUG`, with their selectable bases. The screen that owns the
// table fills them each time it hands one out (which check marks, avatars
// and texts show); the cells only keep their state and forward the
// details, favourite and group-check actions to their delegates.
//
// Threads: main thread only.
// Ownership: made and reused by their tables; the delegates are borrowed
// (the owning screen outlives its tables' cells).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/contacts/TreeViewItem.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/TableView.h"

class NgnContact;
class BuddylistTableViewController;

// What a person row forwards (each optional: unset does nothing).
class MyTableViewCellDelegate {
 public:
  virtual ~MyTableViewCellDelegate() = default;
  virtual void OpenDetailContact(const std::shared_ptr<NgnContact>&) {}
  virtual void addFavorites(const std::shared_ptr<NgnContact>&) {}
};

// What a group header forwards.
class MyTableViewGroupCellDelegate {
 public:
  virtual ~MyTableViewGroupCellDelegate() = default;
  virtual void CheckCTwithGroupName(const std::string& groupName, const std::vector<TreeViewItemPtr>& items) = 0;
};

// 0 not selected, 1 selected, 2 partly selected.
enum SelectableCellState : int32_t { kCellNotSelected = 0, kCellSelected = 1, kCellPartlySelected = 2 };

// The fields the header and the row share.
struct SelectableParts {
  std::shared_ptr<platform::ui::View> checkBox;
  std::shared_ptr<platform::ui::Button> btnFavorites;
  std::shared_ptr<platform::ui::ImageView> onCheckBox, offCheckBox;
  std::shared_ptr<NgnContact> item;
  std::shared_ptr<platform::ui::Label> itemText, totalText, phoneNumber;
  BuddylistTableViewController* parentTable = nullptr;
  int32_t selectableCellState = kCellNotSelected;
  std::shared_ptr<platform::ui::ImageView> itemAvatar, itemStatus;
};

class SelectTableHeader : public platform::ui::TableViewHeaderFooterView, public SelectableParts {
 public:
  explicit SelectTableHeader(std::string reuseIdentifier);
  const char* className() const override { return "SelectTableHeader"; }
  void layoutSubviews() override;
  virtual void setupInterface() {}
};

class SelectTableCell : public platform::ui::TableViewCell, public SelectableParts {
 public:
  explicit SelectTableCell(std::string reuseIdentifier);
  const char* className() const override { return "SelectTableCell"; }
  void layoutSubviews() override;
  virtual void setupInterface() {}
};

class GroupCell : public SelectTableHeader {
 public:
  static constexpr const char* kNibName = "GroupCell";
  static double getHeight() { return 30; }
  GroupCell();
  const char* className() const override { return "GroupCell"; }
  std::string describe() const override;
  void setupInterface() override;

  void setSubCellsAmt(int32_t n);
  int32_t subCellsAmt() const { return subCellsAmt_; }
  // The disclosure turns a quarter (expanded) or back to rest (collapsed).
  void rotateExpandBtnToExpanded();
  void rotateExpandBtnToCollapsed();
  // The group check button's action.
  void checkCK();

  std::shared_ptr<platform::ui::Button> expandBtn, checkctBtn;
  int32_t subCellsCommand = 2;
  std::string groupName;
  std::shared_ptr<platform::ui::ImageView> checkIMG;
  std::vector<TreeViewItemPtr> group_subContact;
  bool isExpanded = true;
  MyTableViewGroupCellDelegate* groupDelegate = nullptr;
  std::shared_ptr<platform::ui::GestureRecognizer> headerTap;

 private:
  int32_t subCellsAmt_ = 0;
};

class SubCell : public SelectTableCell {
 public:
  static constexpr const char* kNibName = "SubCell";
  static double getHeight() { return 50; }
  SubCell();
  ~SubCell() override;
  const char* className() const override { return "SubCell"; }
  std::string describe() const override;
  void prepareForReuse() override;
  void layoutSubviews() override;

  // Replaces the long-press recogniser attached before (if any).
  void enableLongClick(std::shared_ptr<platform::ui::LongPressGestureRecognizer> recogniser);
  void disableLongClick();
  platform::ui::LongPressGestureRecognizer* lpgr() const { return lpgr_.get(); }
  // The details button's action.
  void detailTapped();
  // The buddy's picture on the details button, scaled to fit it whole.
  void setAvatar(platform::ui::ImagePtr image);

  std::shared_ptr<platform::ui::Button> detail;
  MyTableViewCellDelegate* delegate = nullptr;

 private:
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> lpgr_;
};

class GroupCellCUG : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kNibName = "GroupCellCUG";
  static double getHeight() { return 40; }
  GroupCellCUG();
  const char* className() const override { return "GroupCellCUG"; }
  std::string describe() const override;
  std::shared_ptr<platform::ui::Label> title;
};
