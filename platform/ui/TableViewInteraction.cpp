// What a person does to a table: scrolling to a row, selecting, editing,
// deleting rows (swipe, delete control, confirmation), moving rows, the
// section index strip, and the touches that lead to these.
#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/SectionIndexView.h"

namespace platform::ui {

void TableView::scrollToRow(IndexPath p, ScrollPosition pos, bool animated) {
  // Must come before rectForRow(): measuring guessed rows moves the rows below them, so a
  // rectangle taken earlier could be out of date.
  measureRowsAround(p, pos);
  Rect r = rectForRow(p);
  // An empty rectangle counts as no row. Row 0 of an existing section is let through and uses the
  // section's rectangle, so a section without rows can still be scrolled to.
  if (r.isEmpty() && !(p.row == 0 && p.section < numberOfSections())) return;
  if (r.isEmpty()) r = rectForSection(p.section);
  double h = bounds().height();
  double y = contentOffset().y;
  switch (pos) {
    case ScrollPosition::Top:
      y = r.minY();
      break;
    case ScrollPosition::Middle:
      // With a 400 high table and a row from 440 to 484, Middle gives 462 - 200 = 262, Bottom
      // gives 84 and Top 440.
      y = r.midY() - h / 2;
      break;
    case ScrollPosition::Bottom:
      y = r.maxY() - h;
      break;
    case ScrollPosition::None:
      // Moves as little as needed: a row already in view leaves the offset alone, and one that
      // starts above the top is aligned there even if it also ends below the bottom.
      if (r.minY() < y)
        y = r.minY();
      else if (r.maxY() > y + h)
        y = r.maxY() - h;
      break;
  }
  Point m = maximumContentOffset();
  // std::clamp needs its upper bound to be no less than its lower one; the inner max ensures that
  // when the maximum offset falls below the top inset's limit.
  y = std::clamp(y, -contentInset().top, std::max(-contentInset().top, m.y));
  setContentOffset({contentOffset().x, y}, animated);
}

// In single selection the old selection goes even when the new path is null or names no row. In
// multiple selection a null path changes nothing.
void TableView::selectRow(std::optional<IndexPath> p, bool animated, ScrollPosition pos) {
  if (!allowsMultipleSelection) {
    for (auto& q : selected_)
      if (auto* c = cellForRow(q)) c->setSelected(false, animated);
    selected_.clear();
  }
  if (!p || rectForRow(*p).isEmpty()) return;
  selected_.insert(*p);
  if (auto* c = cellForRow(*p)) c->setSelected(true, animated);
  if (pos != ScrollPosition::None) scrollToRow(*p, pos, animated);
}

void TableView::deselectRow(IndexPath p, bool animated) {
  selected_.erase(p);
  // A row off screen has no cell to update; selected_ alone records its state.
  if (auto* c = cellForRow(p)) c->setSelected(false, animated);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  // The set is ordered by section, then row, so with several rows selected this is the topmost,
  // not the one tapped last.
  return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
  return std::vector<IndexPath>(selected_.begin(), selected_.end());
}

void TableView::setEditing(bool editing, bool animated) {
  editing_ = editing;
  if (!editing && deleteRow_) {
    if (auto* c = cellForRow(*deleteRow_)) {
      c->deleteConfirmation_ = false;
      c->setNeedsLayout();
    }
    deleteRow_.reset();
  }
  // Each cell on screen is laid out at once, so the shifted content and hidden accessories are in
  // place when this returns.
  for (auto& [p, c] : visible_) c->setEditing(editing, animated), c->layoutIfNeeded();
}

void TableView::userTapRow(IndexPath p) {
  UI_MAIN_THREAD();
  // Delegate calls below may drop the last outside reference to the table; this one keeps it alive
  // until the method returns.
  auto keep = shared_from_this();
  if (deleteRow_) {  // a tap anywhere closes a shown delete confirmation
    if (auto* c = cellForRow(*deleteRow_)) {
      c->deleteConfirmation_ = false;
      c->setNeedsLayout();
    }
    // The delegate is told while deleteRow_ is still set, so rowConfirmingDelete() still names the
    // row during the call. The tap is then used up and selects nothing.
    if (tableDelegate_) tableDelegate_->didEndEditingRow(*this, *deleteRow_);
    deleteRow_.reset();
    return;
  }
  if (!allowsSelection || (editing_ && !allowsSelectionDuringEditing)) return;
  if (rectForRow(p).isEmpty()) return;
  // A refusal ends the whole tap, including one that would deselect a row.
  if (tableDelegate_ && !tableDelegate_->shouldHighlightRow(*this, p)) return;
  if (allowsMultipleSelection && selected_.count(p)) {
    auto q = tableDelegate_ ? tableDelegate_->willDeselectRow(*this, p) : std::optional<IndexPath>(p);
    if (!q) return;
    deselectRow(*q, false);
    if (tableDelegate_) tableDelegate_->didDeselectRow(*this, *q);
    return;
  }
  // In single selection a tap on the selected row does not deselect it: the delegate gets
  // willSelectRow and didSelectRow again.
  std::optional<IndexPath> target = tableDelegate_ ? tableDelegate_->willSelectRow(*this, p) : p;
  if (!target) return;
  if (!allowsMultipleSelection) {
    // A copy, because deselectRow() erases from selected_ while this loop runs, and delegate calls
    // may change it too.
    auto old = selected_;
    for (auto& q : old) {
      if (q == *target) continue;
      auto d = tableDelegate_ ? tableDelegate_->willDeselectRow(*this, q) : std::optional<IndexPath>(q);
      if (!d) continue;
      deselectRow(*d, false);
      if (tableDelegate_) tableDelegate_->didDeselectRow(*this, *d);
    }
  }
  // Tapping row 3 while row 1 is selected calls willSelectRow(3), willDeselectRow(1),
  // didDeselectRow(1), didSelectRow(3). The new row is already in selected_ at the last call.
  selected_.insert(*target);
  if (auto* c = cellForRow(*target)) c->setSelected(true, false);
  if (tableDelegate_) tableDelegate_->didSelectRow(*this, *target);
}

void TableView::userTapAccessory(IndexPath p) {
  auto keep = shared_from_this();
  if (tableDelegate_ && !rectForRow(p).isEmpty()) tableDelegate_->accessoryButtonTapped(*this, p);
}

std::optional<std::string> TableView::userSwipeToDelete(IndexPath p) {
  if (editing_) return std::nullopt;
  return beginDeleteConfirmation(p);
}

std::optional<std::string> TableView::userTapDeleteControl(IndexPath p) {
  // A second confirmation is refused while one shows, so deleteRow_ is not overwritten.
  if (!editing_ || deleteRow_) return std::nullopt;
  return beginDeleteConfirmation(p);
}

// The drawn places of cells' marks (TableViewCell::draw), moved into the table.
Rect TableView::rectForDeleteControl(IndexPath p) {
  Rect row = rectForRow(p);
  return Rect(row.x() + 10, row.midY() - 11, 22, 22);
}

Rect TableView::rectForDeleteConfirmation(IndexPath p) {
  Rect row = rectForRow(p);
  auto* c = cellForRow(p);
  // The index inset is known only from a cell on screen. With a 320 wide row and an inset of 20
  // the button spans 218 to 300.
  double right = row.maxX() - (c ? c->indexInset_ : 0);
  return Rect(right - TableViewCell::kDeleteConfirmationWidth, row.y(), TableViewCell::kDeleteConfirmationWidth,
              row.height());
}

// The swipe and the delete control both end here. The data source is asked first, then the
// delegate's style, and nothing changes until both agree; without a delegate the style counts as
// Delete.
std::optional<std::string> TableView::beginDeleteConfirmation(IndexPath p) {
  auto keep = shared_from_this();
  if (!dataSource_ || rectForRow(p).isEmpty()) return std::nullopt;
  if (!dataSource_->canEditRow(*this, p)) return std::nullopt;
  auto style = tableDelegate_ ? tableDelegate_->editingStyleForRow(*this, p) : TableViewCell::EditingStyle::Delete;
  if (style != TableViewCell::EditingStyle::Delete) return std::nullopt;
  if (tableDelegate_) tableDelegate_->willBeginEditingRow(*this, p);
  deleteRow_ = p;
  if (auto* c = cellForRow(p)) {
    c->deleteConfirmation_ = true;
    c->setNeedsLayout();
  }
  return tableDelegate_ ? tableDelegate_->titleForDeleteConfirmation(*this, p) : std::string("Delete");
}

bool TableView::userConfirmDelete() {
  auto keep = shared_from_this();
  if (!deleteRow_ || !dataSource_) return false;
  IndexPath p = *deleteRow_;
  // Cleared before the commit, since the data source may delete the row there and the path would
  // then name another one. didEndEditingRow gets the path as it was before the delete.
  deleteRow_.reset();
  if (auto* c = cellForRow(p)) {
    c->deleteConfirmation_ = false;
    c->setNeedsLayout();
  }
  dataSource_->commitEditingStyle(*this, TableViewCell::EditingStyle::Delete, p);
  if (tableDelegate_) tableDelegate_->didEndEditingRow(*this, p);
  return true;
}

void TableView::userMoveRow(IndexPath from, IndexPath to) {
  if (!dataSource_ || !dataSource_->canMoveRow(*this, from)) return;
  // The data source changes its order first, so that the reload reads the new one.
  dataSource_->moveRow(*this, from, to);
  reloadData();
}

bool TableView::userTapSectionIndex(const std::string& title) {
  if (!dataSource_) return false;
  auto titles = dataSource_->sectionIndexTitles(*this);
  // With duplicate titles the first one wins.
  auto it = std::find(titles.begin(), titles.end(), title);
  if (it == titles.end()) return false;
  return userTapSectionIndexAt(int(it - titles.begin()));
}

bool TableView::userTapSectionIndexAt(int index) {
  if (!dataSource_) return false;
  auto keep = shared_from_this();
  auto titles = dataSource_->sectionIndexTitles(*this);
  if (index < 0 || index >= int(titles.size())) return false;
  // Titles and sections need not match one to one, so the data source maps between them; by
  // default the title's index is the section.
  int s = dataSource_->sectionForSectionIndexTitle(*this, titles[size_t(index)], index);
  if (s < 0 || s >= numberOfSections()) return false;
  // The section from its header down: the letter's header is what the user
  // looks for at the top.
  Point m = maximumContentOffset();
  // Near the end of the content the clamp stops the scroll early, so a short last section may not
  // reach the top.
  double y = std::clamp(rectForSection(s).minY(), -contentInset().top, std::max(-contentInset().top, m.y));
  setContentOffset({contentOffset().x, y}, false);
  return true;
}

bool TableView::takesDrag(Point start, Point t) const {
  // A drag of (-20, 8) is claimed for the row, as 20 >= 16; (-20, 12) is not, and ScrollView
  // decides.
  bool rowSwipe = allowsSwipeToDelete && !editing_ && t.x < 0 && std::fabs(t.x) >= 2 * std::fabs(t.y) &&
                  indexPathForRowAtPoint(start).has_value();
  return rowSwipe || ScrollView::takesDrag(start, t);
}

bool TableView::panEndedAsSwipe(Point start, Point translation) {
  // Leftwards, and more across than down: a row's swipe, not a scroll.
  constexpr double kSwipe = 60;
  // A swipe needs at least 60 to the left and twice as much across as down: (-60, 30) just passes.
  if (!allowsSwipeToDelete || editing_ || translation.x > -kSwipe ||
      std::fabs(translation.x) < 2 * std::fabs(translation.y))
    return false;
  auto row = indexPathForRowAtPoint(start);
  if (!row) return false;
  if (deleteRow_) {
    // Another row's confirmation goes first.
    if (auto* c = cellForRow(*deleteRow_)) {
      c->deleteConfirmation_ = false;
      c->setNeedsDisplay();
    }
    deleteRow_.reset();
  }
  if (!userSwipeToDelete(*row)) return false;
  if (auto* c = cellForRow(*row)) c->setNeedsDisplay();
  return true;
}

void TableView::touchesBegan(const Touch& t) {
  // Remembered even when selection is off, because touchesEnded() accepts a tap only if the finger
  // lifts on this same row.
  touchRow_ = indexPathForRowAtPoint(t.locationInView(this));
  if (touchRow_)
    if (auto* c = cellForRow(*touchRow_); c && allowsSelection) c->setHighlighted(true);
}

void TableView::touchesEnded(const Touch& t) {
  // A tap on a row may close the screen that holds this table.
  std::shared_ptr<View> alive = weak_from_this().lock();
  auto p = indexPathForRowAtPoint(t.locationInView(this));
  if (touchRow_)
    if (auto* c = cellForRow(*touchRow_)) c->setHighlighted(false);
  if (p && touchRow_ == p) {
    // The shown delete confirmation commits; in editing mode the row's
    // delete control shows it; anything else is a tap on the row.
    Point at = t.locationInView(this);
    // Checked before the row tap, because userTapRow() would close the confirmation instead of
    // committing it. While one shows, a tap on a delete control also goes to userTapRow() and
    // closes it.
    if (deleteRow_ == p && rectForDeleteConfirmation(*p).contains(at))
      userConfirmDelete();
    else if (editing_ && !deleteRow_ && at.x < rectForRow(*p).x() + 38)
      userTapDeleteControl(*p);
    else
      userTapRow(*p);
  }
  touchRow_.reset();
}

void TableView::touchesCancelled(const Touch&) {
  if (touchRow_)
    if (auto* c = cellForRow(*touchRow_)) c->setHighlighted(false);
  // Forgetting the row means that no tap can follow from a cancelled touch.
  touchRow_.reset();
}

}  // namespace platform::ui
