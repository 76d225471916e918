/*
 * Tells a tap from a hold on the back button and moves along the stored group path accordingly. A
 * touch schedules the list of ancestors; ending the touch early cancels that and drops the last
 * group, while a chosen row cuts the path back to that ancestor. Both routes close any list
 * through the delegate first and change the path in the completion, then report the new last
 * element.
 */
#include "iPad/UI/contacts/GroupTableView.h"

#include <chrono>

#include "engine/services/impl/NgnContact.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "platform/Dispatch.h"
#include "platform/RunLoop.h"
#include "platform/ui/Image.h"

using namespace platform::ui;

namespace {
double groupNowSeconds() {
  return std::chrono::duration<double>(platform::RunLoop::main().clock().now().time_since_epoch()).count();
}
const Color kListColor = Color::rgb(0.96863, 0.96863, 0.97255);
}  // namespace

GroupTableView::GroupTableView(Rect frame) : Button(frame) {
  setAccessibilityLabel(contacts::L("Back"));
  chevron = make<ImageView>(Rect());
  chevron->setImage(Image::named("prev_page.png"));
  chevron->setContentMode(ContentMode::ScaleAspectFit);
  chevron->setUserInteractionEnabled(false);
  addSubview(chevron);
}

GroupTableView::~GroupTableView() { *alive_ = false; }

void GroupTableView::layoutSubviews() {
  Button::layoutSubviews();
  // Leaves 10 points above and below, so a 44-point button gets a 24-point chevron; the clamp
  // keeps the side from going negative on lower buttons.
  double side = std::max(0.0, bounds().height() - 20);
  chevron->setFrame(Rect(5, 10, side, side));
}

void GroupTableView::addGroupForParentArray(const TreeViewItemPtr& item) {
  if (item) groupArray_.push_back(item);
}

void GroupTableView::touchesBegan(const Touch& t) {
  touchStart_ = groupNowSeconds();
  pointStart_ = t.locationInView(this);
  significantMovement_ = false;
  // The ticket ties the scheduled block to this touch: a newer touch or any dismissal raises
  // schedule_, and the old block then does nothing.
  uint64_t ticket = ++schedule_;
  std::weak_ptr<bool> alive = alive_;
  platform::dispatch::mainAfter(std::chrono::milliseconds(300), [this, ticket, alive] {
    // alive is tested first because the button may be destroyed before the delay ends, and
    // schedule_ is then no longer readable.
    if (alive.lock() && ticket == schedule_) presentSelection();
  });
}

void GroupTableView::touchesCancelled(const Touch&) { removeSelectionAnimated(false, nullptr); }

void GroupTableView::touchesEnded(const Touch& t) {
  if (list_) {
    Point p = t.locationInView(list_.get());
    // A finger lifted over the list picks the row beneath it; over a part without a row, the list
    // stays open.
    if (list_->pointInside(p)) {
      if (auto row = list_->indexPathForRowAtPoint(p)) chooseRow(row->row);
      return;
    }
  }
  if (groupNowSeconds() - touchStart_ < kHoldSeconds) {
    removeSelectionAnimated(true, [this] {
      // The root is never popped, so the path keeps at least one group.
      if (groupArray_.size() > 1) {
        groupArray_.pop_back();
        if (delegate_) delegate_->backToParent(groupArray_.back());
      }
    });
  }
}

void GroupTableView::removeSelectionAnimated(bool animated, std::function<void()> completion) {
  ++schedule_;
  // With a list open, the delegate receives the completion and has to run it for the navigation to
  // happen; otherwise it runs at once.
  if (tableController_ && delegate_) {
    delegate_->dismissGroupTableViewController(animated, std::move(completion));
  } else if (completion) {
    completion();
  }
}

void GroupTableView::forgetList() {
  // Has to be called after the pop-over closes: presentSelection refuses to open a new list while
  // tableController_ is set.
  tableController_.reset();
  list_.reset();
  cells_.clear();
}

void GroupTableView::presentSelection() {
  if (groupArray_.empty() || tableController_) return;
  cells_.clear();
  // Starts at the parent, as the last element is the group already shown, and ends at the root.
  for (int i = int(groupArray_.size()) - 2; i >= 0; --i) {
    const auto& item = groupArray_[size_t(i)];
    cells_.push_back(item->groupName.empty() && item->group ? item->group->groupName : item->groupName);
  }
  list_ = make<TableView>(Rect(0, 0, 290, 44.0 * double(cells_.size())));
  list_->setBackgroundColor(kListColor);
  list_->setDataSource(this);
  list_->setDelegate(this);
  tableController_ = std::make_shared<ViewController>();
  tableController_->setView(list_);
  tableController_->preferredContentSize = list_->frame().size;
  if (delegate_) delegate_->presentGroupTableViewController(tableController_);
}

void GroupTableView::chooseRow(int row) {
  int n = int(groupArray_.size());
  // Turns a row back into a path index: with four groups, row 0 gives 2 (the parent), row 2 gives
  // 0 (the root), and row 3 gives -1, which is refused below.
  int a = n - row - 2;
  removeSelectionAnimated(true, [this, a, n] {
    // The completion may run later, so a path whose length has changed since the choice is left
    // alone.
    if (a < 0 || a >= n - 1 || n != int(groupArray_.size())) return;
    groupArray_.resize(size_t(a) + 1);
    if (delegate_) delegate_->backToParent(groupArray_.back());
  });
}

int GroupTableView::numberOfRows(TableView&, int) { return int(cells_.size()); }

TableViewCellPtr GroupTableView::cellForRow(TableView&, IndexPath p) {
  auto cell = std::make_shared<TableViewCell>();
  cell->textLabel()->setText(p.row < int(cells_.size()) ? cells_[size_t(p.row)] : std::string());
  cell->setBackgroundColor(kListColor);
  return cell;
}

void GroupTableView::didSelectRow(TableView&, IndexPath p) { chooseRow(p.row); }
