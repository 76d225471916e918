/*
 * Lays out sections and rows from a data source and keeps cells only for the rows in view.
 * computeGeometry() turns the counts and heights into cached positions; layoutCells() then
 * compares the visible rect with them, recycles cells that left and asks for those that entered.
 * Row lookups read the cached geometry, so a change in the data counts only after reloadData(),
 * which is also how inserts, deletes and batches take effect. Headers, footers and the section
 * index are placed last in each layout pass.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/SectionIndexView.h"

namespace platform::ui {

std::string toString(IndexPath p) { return "[" + std::to_string(p.section) + ", " + std::to_string(p.row) + "]"; }

// ---- TableView ---------------------------------------------------------------------------------

TableView::TableView(Rect frame, Style style) : ScrollView(frame), style_(style) {
  setBackgroundColor(style == Style::Grouped ? Color::groupTableBackground() : Color::whiteColor());
  // Grouped tables keep a gap of 10 above and below a section even without titles.
  if (style == Style::Grouped) sectionHeaderHeight = sectionFooterHeight = 10;
}

std::string TableView::describe() const {
  int rows = 0;
  // Counts come from the cached geometry, not from the data source, so this describes the table as
  // last loaded.
  for (int s = 0; s < numberOfSections(); ++s) rows += numberOfRows(s);
  return "sections=" + std::to_string(numberOfSections()) + " rows=" + std::to_string(rows) +
         " offset=" + toString(contentOffset());
}

void TableView::setDelegate(TableViewDelegate* d) {
  // The table keeps its own typed pointer beside the one in the scroll view; both must change
  // together.
  tableDelegate_ = d;
  ScrollView::setDelegate(d);
}

void TableView::setTableHeaderView(ViewPtr v) {
  // The same view again only takes its new height: taken out and put back,
  // a search field being edited in it would lose the keyboard.
  if (v != headerView_) {
    if (headerView_) headerView_->removeFromSuperview();
    headerView_ = std::move(v);
    if (headerView_) addSubview(headerView_);
  }
  computeGeometry();
  layoutCells();
}

void TableView::setTableFooterView(ViewPtr v) {
  if (footerView_) footerView_->removeFromSuperview();
  footerView_ = std::move(v);
  if (footerView_) addSubview(footerView_);
  computeGeometry();
  layoutCells();
}

void TableView::registerCell(const std::string& id, CellBuilder b) { queue_.registerBuilder(id, std::move(b)); }

void TableView::registerHeaderFooter(const std::string& id, HeaderBuilder b) {
  headerQueue_.registerBuilder(id, std::move(b));
}

TableViewCellPtr TableView::dequeueReusableCell(const std::string& id) {
  UI_MAIN_THREAD();
  bool built = false;
  auto c = queue_.dequeue(id, &built);
  // recycle() files a cell under its own identifier. A newly built cell without one has to take
  // the requested id, or it would not be found under that id later.
  if (built && c && c->reuseIdentifier().empty()) c->setReuseIdentifier(id);
  return c;
}

std::shared_ptr<TableViewHeaderFooterView> TableView::dequeueReusableHeaderFooterView(const std::string& id) {
  return headerQueue_.dequeue(id);
}

size_t TableView::reuseQueueSize(const std::string& id) const { return queue_.size(id); }

int TableView::numberOfRows(int section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return int(sections_[size_t(section)].rowHeights.size());
}

// A delegate answer of 0 or more wins, so 0 hides the header; a negative one leaves the choice to
// the table. Then a titled header gets 44 in a grouped table or sectionHeaderHeight in a plain
// one, and an untitled one keeps its gap only when grouped.
double TableView::headerHeight(int s) const {
  auto* self = const_cast<TableView*>(this);
  if (tableDelegate_) {
    double h = tableDelegate_->heightForHeader(*self, s);
    if (h >= 0) return h;
  }
  bool titled = dataSource_ && !dataSource_->titleForHeader(*self, s).empty();
  if (titled) return style_ == Style::Grouped ? 44 : sectionHeaderHeight;
  return style_ == Style::Grouped ? sectionHeaderHeight : 0;
}

double TableView::footerHeight(int s) const {
  auto* self = const_cast<TableView*>(this);
  if (tableDelegate_) {
    double h = tableDelegate_->heightForFooter(*self, s);
    if (h >= 0) return h;
  }
  bool titled = dataSource_ && !dataSource_->titleForFooter(*self, s).empty();
  if (titled) return style_ == Style::Grouped ? 30 : sectionFooterHeight;
  return style_ == Style::Grouped ? sectionFooterHeight : 0;
}

// Rebuilds the geometry from top to bottom with a running y. With a table header of 50, a section
// header of 20 and two rows of 44, the row tops are 70 and 114 and the rows end at 158. Negative
// counts from the data source are taken as 0. The cost grows with the number of rows, even though
// layout looks only at the visible ones.
void TableView::computeGeometry() {
  sections_.clear();
  double y = headerView_ ? headerView_->frame().height() : 0;
  if (headerView_) headerView_->setFrame(Rect(0, 0, bounds().width(), headerView_->frame().height()));
  int n = dataSource_ ? std::max(0, dataSource_->numberOfSections(*this)) : 0;
  for (int s = 0; s < n; ++s) {
    SectionInfo info;
    info.top = y;
    info.header = headerHeight(s);
    y += info.header;
    int rows = std::max(0, dataSource_->numberOfRows(*this, s));
    for (int r = 0; r < rows; ++r) {
      const double guess = tableDelegate_ ? tableDelegate_->estimatedHeightForRow(*this, {s, r}) : -1;
      // An estimate of 0 or more stands in for the real height, which is then not asked for here;
      // the row is marked as guessed. Without an estimate the delegate's height is used, and a
      // negative one falls back to rowHeight_.
      double h = guess >= 0 ? guess : tableDelegate_ ? tableDelegate_->heightForRow(*this, {s, r}) : -1;
      if (h < 0) h = rowHeight_;
      info.rowTops.push_back(y);
      info.rowHeights.push_back(h);
      info.guessed.push_back(guess >= 0);
      info.guesses += guess >= 0;
      y += h;
    }
    info.footer = footerHeight(s);
    y += info.footer;
    info.bottom = y;
    sections_.push_back(std::move(info));
  }
  if (footerView_) {
    footerView_->setFrame(Rect(0, y, bounds().width(), footerView_->frame().height()));
    y += footerView_->frame().height();
  }
  // The width is stored with the content size, and layoutSubviews() compares it with the bounds to
  // notice that the geometry is out of date.
  setContentSize({bounds().width(), y});
}

Rect TableView::rectForRow(IndexPath p) const {
  if (p.section < 0 || p.section >= numberOfSections() || p.row < 0 || p.row >= numberOfRows(p.section)) return Rect();
  auto& s = sections_[size_t(p.section)];
  return Rect(0, s.rowTops[size_t(p.row)], bounds().width(), s.rowHeights[size_t(p.row)]);
}

Rect TableView::rectForSection(int section) const {
  if (section < 0 || section >= numberOfSections()) return Rect();
  auto& s = sections_[size_t(section)];
  return Rect(0, s.top, bounds().width(), s.bottom - s.top);
}

Rect TableView::rectForHeader(int section) const {
  if (section < 0 || section >= numberOfSections()) return Rect();
  auto& s = sections_[size_t(section)];
  return Rect(0, s.top, bounds().width(), s.header);
}

// Returns a half-open range, first row and one past the last; the section must be valid. With tops
// 0, 44, 88, 132, rows of 44, top 50 and bottom 100, the search lands on row 2, steps back to row
// 1, which ends at 88, and stops before row 3: {1, 3}.
std::pair<int, int> TableView::rowsBetween(int section, double top, double bottom) const {
  // Row tops only grow within a section: the first row ending below `top`
  // is found by halving, and the rows from it on until one starts at or
  // below `bottom`. Long lists cost what is on screen, not their length.
  const auto& info = sections_[size_t(section)];
  const auto& tops = info.rowTops;
  auto first = std::upper_bound(tops.begin(), tops.end(), top);
  // The search finds the first row starting below `top`; the row before it may still reach across
  // `top`. The loop after this drops it if it does not, along with rows of no height.
  if (first != tops.begin()) --first;
  size_t r = size_t(first - tops.begin());
  while (r < tops.size() && tops[r] + info.rowHeights[r] <= top) ++r;
  size_t end = size_t(std::lower_bound(tops.begin() + std::ptrdiff_t(r), tops.end(), bottom) - tops.begin());
  return {int(r), int(end)};
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  for (int s = 0; s < numberOfSections(); ++s) {
    // The tiny span lets a row that starts exactly at p.y count; with an empty span it would be
    // left out.
    auto [first, end] = rowsBetween(s, p.y, p.y + 1e-9);
    for (int r = first; r < end; ++r)
      if (rectForRow({s, r}).contains(p)) return IndexPath{s, r};
  }
  return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
  for (auto& [p, c] : visible_)
    if (c.get() == cell) return p;
  return std::nullopt;
}

// Finds only cells on screen; a row scrolled out of view gives null even though it exists.
TableViewCell* TableView::cellForRow(IndexPath p) const {
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second.get();
}

std::vector<TableViewCell*> TableView::visibleCells() const {
  std::vector<TableViewCell*> v;
  for (auto& [p, c] : visible_) v.push_back(c.get());
  return v;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> v;
  for (auto& [p, c] : visible_) v.push_back(p);
  return v;
}

View* TableView::headerViewForSection(int section) const {
  auto it = headers_.find(section);
  return it == headers_.end() ? nullptr : it->second.get();
}

void TableView::recycle(IndexPath p) {
  auto it = visible_.find(p);
  if (it == visible_.end()) return;
  // This reference keeps the cell alive once it is erased from visible_ and taken out of its
  // superview. The erase comes before the delegate call, so a lookup from there no longer finds
  // the cell.
  TableViewCellPtr c = it->second;
  visible_.erase(it);
  c->removeFromSuperview();
  c->table_ = nullptr;
  c->setHighlighted(false);
  if (tableDelegate_) tableDelegate_->didEndDisplayingCell(*this, *c, p);
  // Queued last, after the delegate is done with the cell, so that it cannot be handed out for
  // another row during that call.
  queue_.enqueue(c->reuseIdentifier(), c);
}

void TableView::dropAllCells() {
  // The paths are copied first because recycle() erases from visible_, which would break a loop
  // running over it.
  std::vector<IndexPath> paths;
  for (auto& [p, c] : visible_) paths.push_back(p);
  for (auto& p : paths) recycle(p);
  auto drop = [this](std::map<int, ViewPtr>& m) {
    for (auto& [s, v] : m) {
      v->removeFromSuperview();
      // Only header views of the table's own reusable kind, with an identifier, go back to the
      // queue; others are just let go.
      if (auto h = std::dynamic_pointer_cast<TableViewHeaderFooterView>(v); h && !h->reuseIdentifier().empty())
        headerQueue_.enqueue(h->reuseIdentifier(), h);
    }
    m.clear();
  };
  drop(headers_);
  drop(footers_);
}

// Starts again from the data source: cells, selection and the open delete row are dropped because
// their index paths may now mean other rows. The section index is refreshed before the geometry,
// so that code asked for heights already sees the new index width.
void TableView::reloadData() {
  UI_MAIN_THREAD();
  auto keep = shared_from_this();
  needsReload_ = false;
  dropAllCells();
  selected_.clear();
  deleteRow_.reset();
  reloadSectionIndex();
  computeGeometry();
  Point o = contentOffset();
  Point m = maximumContentOffset();
  // A shorter list can leave the offset past its end. The lower limit is the top inset: with an
  // inset of 64 and a maximum of -300, the table rests at -64.
  if (o.y > m.y) setContentOffset({o.x, std::max(-contentInset().top, m.y)});
  layoutCells();
}

void TableView::reloadSections(const std::set<int>&) { reloadData(); }
void TableView::reloadRows(const std::vector<IndexPath>&) { reloadData(); }
// Inside a batch, inserts and deletes wait for endUpdates(); outside one they reload at once. The
// paths are not used, since everything is read again.
void TableView::insertRows(const std::vector<IndexPath>&) {
  if (!updates_) reloadData();
}
void TableView::deleteRows(const std::vector<IndexPath>&) {
  if (!updates_) reloadData();
}
void TableView::insertSections(const std::set<int>&) {
  if (!updates_) reloadData();
}
void TableView::deleteSections(const std::set<int>&) {
  if (!updates_) reloadData();
}
void TableView::endUpdates() {
  // Batches nest: with updates_ at 2 the first call only counts down, and the second reloads. A
  // call without an open batch does nothing.
  if (updates_ > 0 && --updates_ == 0) reloadData();
}

void TableView::layoutSubviews() {
  if (needsReload_) {
    reloadData();
    // reloadData() has already laid out the cells.
    return;
  }
  if (!sections_.empty() || headerView_ || footerView_) {
    // Widths follow the table's width.
    if (contentSize().width != bounds().width()) computeGeometry();
    layoutCells();
  }
}

void TableView::layoutCells() {
  // Frame changes and delegate calls below can ask for layout again. The flag makes such nested
  // calls return, so visible_ is not changed by a second pass while this one walks it.
  if (inLayout_ || !dataSource_) return;
  inLayout_ = true;
  auto keep = shared_from_this();
  measureVisibleRows();
  // Taken after measureVisibleRows(), so that rows are picked with the offset and geometry it
  // leaves behind.
  Rect visible(contentOffset(), bounds().size);
  std::set<IndexPath> want;
  for (int s = 0; s < numberOfSections(); ++s) {
    if (!rectForSection(s).intersects(visible) && rectForSection(s).height() > 0) continue;
    auto [first, end] = rowsBetween(s, visible.minY(), visible.maxY());
    for (int r = first; r < end; ++r) {
      Rect rr = rectForRow({s, r});
      if (rr.height() > 0 && rr.intersects(visible)) want.insert({s, r});
    }
  }
  std::vector<IndexPath> gone;
  for (auto& [p, c] : visible_)
    if (!want.count(p)) gone.push_back(p);
  // Rows that left are recycled before new ones are made, so their cells can be reused for the
  // rows coming in.
  for (auto& p : gone) recycle(p);
  for (auto& p : want) {
    auto it = visible_.find(p);
    if (it == visible_.end()) {
      TableViewCellPtr c = dataSource_->cellForRow(*this, p);
      ++cellsMade_;
      if (!c) {
        platform::log::line("TableView: the data source returned no cell for row " + toString(p));
        // The row stays out of visible_, so the data source is asked for it again in the next
        // layout pass.
        continue;
      }
      c->table_ = this;
      c->separator_ = separatorStyle != SeparatorStyle::None;
      if (c->indexInset_ != sectionIndexWidth()) {
        c->indexInset_ = sectionIndexWidth();
        c->setNeedsLayout();
      }
      c->setFrame(rectForRow(p));
      c->setEditing(editing_);
      c->setSelected(selected_.count(p) != 0);
      if (tableDelegate_) c->indentationLevel = tableDelegate_->indentationLevelForRow(*this, p);
      // Cells come first among the subviews, in row order.
      insertSubview(c, size_t(std::distance(visible_.begin(), visible_.lower_bound(p))));
      // Added after the insert position is worked out, since that is the number of visible rows
      // before this one: with rows 3 and 5 shown, row 4 goes in at 1. It is added before
      // willDisplayCell(), so the delegate can already look the cell up.
      visible_[p] = c;
      c->layoutIfNeeded();
      if (tableDelegate_) tableDelegate_->willDisplayCell(*this, *c, p);
    } else {
      // The index may have come or gone since the row was made (a search
      // cancelled brings the whole list and its index back).
      if (it->second->indexInset_ != sectionIndexWidth()) {
        it->second->indexInset_ = sectionIndexWidth();
        it->second->setNeedsLayout();
        it->second->setNeedsDisplay();
      }
      // A row kept on screen may have moved or changed size with the geometry, so its frame is set
      // again in each pass.
      it->second->setFrame(rectForRow(p));
    }
  }
  // Headers come before the index because new header views are added in front, and the index must
  // end up above them.
  layoutHeaders(visible);
  placeSectionIndex();
  inLayout_ = false;
}

void TableView::reloadSectionIndex() {
  auto titles = dataSource_ ? dataSource_->sectionIndexTitles(*this) : std::vector<std::string>();
  // Kept for comparison: only a changed width, including the index appearing or going, makes
  // headers and footers lay out again.
  const double widthBefore = sectionIndexWidth();
  if (titles.empty()) {
    if (index_) index_->removeFromSuperview(), index_.reset();
  } else {
    if (!index_) {
      index_ = make<SectionIndexView>([this](int i) { userTapSectionIndexAt(i); });
      addSubview(index_);
    }
    index_->setTitles(std::move(titles));
  }
  // Headers that lay their ends out by the index do so again.
  if (sectionIndexWidth() != widthBefore)
    for (auto* map : {&headers_, &footers_})
      for (auto& [section, v] : *map) v->setNeedsLayout();
}

// The strip stays over the visible part of the table, above the rows and
// headers, whatever the offset.
void TableView::placeSectionIndex() {
  if (!index_) return;
  const EdgeInsets& in = contentInset();
  double w = index_->preferredWidth();
  // The frame is in content coordinates, so adding the offset cancels the scrolling. At offset 500
  // with insets of 64 and 49 and a height of 1024, the strip starts at 564 and is 911 high.
  index_->setFrame(Rect(contentOffset().x + bounds().width() - w, contentOffset().y + in.top, w,
                        std::max(0.0, bounds().height() - in.top - in.bottom)));
  // Reordered only when something else is in front, as this runs in every layout pass.
  if (subviews().back() != index_) bringSubviewToFront(index_.get());
}

View* TableView::sectionIndexView() const { return index_.get(); }

double TableView::sectionIndexWidth() const { return index_ ? index_->preferredWidth() : 0; }

// Gives the slot in the table's own coordinates. Where titles repeat, the first one counts;
// without an index or a match there is no rect.
std::optional<Rect> TableView::rectForSectionIndexTitle(const std::string& title) const {
  if (!index_) return std::nullopt;
  const auto& titles = index_->titles();
  auto it = std::find(titles.begin(), titles.end(), title);
  if (it == titles.end()) return std::nullopt;
  Rect r = index_->rectForTitle(int(it - titles.begin()));
  return index_->convertRect(r, this);
}

// The first pass handles headers, the second footers. Each removes the views that left the visible
// rect, then makes or moves those inside it. Frames come straight from the section geometry, so a
// header scrolls away with its section.
void TableView::layoutHeaders(const Rect& visible) {
  for (int pass = 0; pass < 2; ++pass) {
    auto& map = pass == 0 ? headers_ : footers_;
    for (auto it = map.begin(); it != map.end();) {
      int s = it->first;
      // A view may belong to a section that no longer exists; it gets an empty rect, so sections_
      // is not read past its end.
      Rect r = s < numberOfSections() ? (pass == 0 ? rectForHeader(s)
                                                   : Rect(0, sections_[size_t(s)].bottom - sections_[size_t(s)].footer,
                                                          bounds().width(), sections_[size_t(s)].footer))
                                      : Rect();
      if (!r.intersects(visible)) {
        it->second->removeFromSuperview();
        // erase() returns the next entry, so the loop advances by itself only when the view is
        // kept.
        it = map.erase(it);
      } else {
        ++it;
      }
    }
    for (int s = 0; s < numberOfSections(); ++s) {
      auto& info = sections_[size_t(s)];
      Rect r = pass == 0 ? rectForHeader(s) : Rect(0, info.bottom - info.footer, bounds().width(), info.footer);
      if (r.height() <= 0 || !r.intersects(visible)) continue;
      ViewPtr v;
      auto found = map.find(s);
      if (found != map.end()) {
        v = found->second;
      } else {
        // The delegate's view comes first, then a label made from the data source's title. With
        // neither, the space stays empty.
        if (tableDelegate_)
          v = pass == 0 ? tableDelegate_->viewForHeader(*this, s) : tableDelegate_->viewForFooter(*this, s);
        if (!v && dataSource_) {
          std::string title = pass == 0 ? dataSource_->titleForHeader(*this, s) : dataSource_->titleForFooter(*this, s);
          if (!title.empty()) {
            auto h = dequeueReusableHeaderFooterView("_title");
            if (!h) h = make<TableViewHeaderFooterView>("_title");
            h->textLabel()->setText(title);
            v = h;
          }
        }
        if (!v) continue;
        map[s] = v;
        addSubview(v);
        // Sent once, when the view is added, and for headers only; the frame is set just after it.
        if (pass == 0 && tableDelegate_) tableDelegate_->willDisplayHeaderView(*this, *v, s);
      }
      v->setFrame(r);
      v->layoutIfNeeded();
    }
  }
}

}  // namespace platform::ui
