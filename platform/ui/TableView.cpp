#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/SectionIndexView.h"

namespace platform::ui {

std::string toString(IndexPath p) { return "[" + std::to_string(p.section) + ", " + std::to_string(p.row) + "]"; }

// ---- TableViewCell --------------------------------------------------------------------

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  setBackgroundColor(Color::whiteColor());
  contentView_ = make<View>(bounds());
  contentView_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  contentView_->setInternal(true);
  addSubview(contentView_);
}

std::string TableViewCell::describe() const {
  std::string s;
  if (textLabel_) s += "text=\"" + textLabel_->text() + "\"";
  if (detailTextLabel_ && !detailTextLabel_->text().empty()) s += " detail=\"" + detailTextLabel_->text() + "\"";
  if (selected_) s += " selected";
  if (deleteConfirmation_) s += " delete-confirmation";
  return s;
}

Label* TableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = make<Label>();
    textLabel_->setFont(Font::system(18));
    textLabel_->setInternal(true);
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_.get();
}

Label* TableViewCell::detailTextLabel() {
  if (!detailTextLabel_) {
    detailTextLabel_ = make<Label>();
    detailTextLabel_->setFont(Font::system(style_ == Style::Subtitle ? 13 : 17));
    detailTextLabel_->setTextColor(style_ == Style::Value2 ? Color::systemBlue() : Color::gray());
    if (style_ == Style::Value1) detailTextLabel_->setTextAlignment(TextAlignment::Right);
    detailTextLabel_->setInternal(true);
    contentView_->addSubview(detailTextLabel_);
    setNeedsLayout();
  }
  return detailTextLabel_.get();
}

ImageView* TableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = make<ImageView>();
    imageView_->setContentMode(ContentMode::Center);
    contentView_->addSubview(imageView_);
    setNeedsLayout();
  }
  return imageView_.get();
}

void TableViewCell::setAccessoryType(Accessory a) {
  accessory_ = a;
  if (accessoryButton_) accessoryButton_->removeFromSuperview(), accessoryButton_.reset();
  if (a == Accessory::DetailDisclosureButton || a == Accessory::DetailButton) {
    auto b = Button::withType(Button::Type::DetailDisclosure);
    b->addTarget(ControlEvent::TouchUpInside, [this](Control&) {
      if (table_)
        if (auto p = table_->indexPathForCell(this)) table_->userTapAccessory(*p);
    });
    accessoryButton_ = b;
    addSubview(b);
  }
  setNeedsLayout();
}

void TableViewCell::setAccessoryView(ViewPtr v) {
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(v);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

void TableViewCell::setBackgroundView(ViewPtr v) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  if (backgroundView_) insertSubview(backgroundView_, 0);
  setNeedsLayout();
}

void TableViewCell::setSelected(bool s, bool) {
  selected_ = s;
  // The selection fills are pale (draw()): the titles keep their own dark
  // colours on them; white highlighted text would all but vanish.
}

void TableViewCell::setHighlighted(bool h, bool) { highlighted_ = h; }

void TableViewCell::setEditing(bool e, bool) {
  editing_ = e;
  if (!e) deleteConfirmation_ = false;
  setNeedsLayout();
}

void TableViewCell::layoutSubviews() {
  // The table's section index covers the right edge: what the row shows
  // ends before it.
  Rect full = bounds();
  Rect b(full.x(), full.y(), std::max(0.0, full.width() - indexInset_), full.height());
  // An accessory keeps the titles' inset from the right edge and sits
  // centred on the row; the content ends a gap before it.
  // While the row is edited, or shows its Delete, the accessory steps aside
  // and the Delete button has the right end to itself: the content ends
  // before it.
  double accessoryW = 0;
  const bool accessoryAside = editing_ || deleteConfirmation_;
  ViewPtr acc = accessoryView_ ? accessoryView_ : accessoryButton_;
  if (acc && accessoryAside) {
    if (!acc->isHidden()) {
      acc->setHidden(true);
      accessoryHiddenForEditing_ = true;
    }
  } else if (acc) {
    if (accessoryHiddenForEditing_) acc->setHidden(false);
    accessoryHiddenForEditing_ = false;
    Rect f = acc->frame();
    accessoryW = f.width() + kAccessoryInset + 10;
    acc->setFrame(Rect(b.maxX() - f.width() - kAccessoryInset, (b.height() - f.height()) / 2, f.width(), f.height()));
  } else if (accessory_ != Accessory::None && !accessoryAside) {
    accessoryW = 30;
  }
  const double confirmationW = deleteConfirmation_ ? kDeleteConfirmationWidth : 0;
  double indent = indentationLevel * indentationWidth + (editing_ ? 38 : 0);
  if (backgroundView_) backgroundView_->setFrame(full);
  contentView_->setFrame(
      Rect(indent, 0, std::max(0.0, b.width() - accessoryW - confirmationW - indent), b.height()));
  Rect c = contentView_->bounds();
  double x = 15;
  if (imageView_ && imageView_->image()) {
    Size s = imageView_->image()->size();
    imageView_->setFrame(Rect(x, (c.height() - s.height) / 2, s.width, s.height));
    x += s.width + 15;
  }
  double w = std::max(0.0, c.width() - x - 10);
  bool hasDetail = detailTextLabel_ && !detailTextLabel_->text().empty();
  if (textLabel_) {
    if (style_ == Style::Subtitle && hasDetail) {
      textLabel_->setFrame(Rect(x, c.height() / 2 - 21, w, 22));
      detailTextLabel_->setFrame(Rect(x, c.height() / 2 + 1, w, 18));
    } else if (style_ == Style::Value1 && hasDetail) {
      textLabel_->setFrame(Rect(x, 0, w * 0.6, c.height()));
      detailTextLabel_->setFrame(Rect(x + w * 0.6, 0, w * 0.4, c.height()));
    } else if (style_ == Style::Value2 && hasDetail) {
      detailTextLabel_->setFrame(Rect(x, 0, 90, c.height()));
      textLabel_->setFrame(Rect(x + 96, 0, std::max(0.0, w - 96), c.height()));
    } else {
      textLabel_->setFrame(Rect(x, 0, w, c.height()));
    }
  }
}

void TableViewCell::draw(GraphicsContext& g, const Rect& full) const {
  if ((selected_ || highlighted_) && selectionStyle_ != SelectionStyle::None)
    g.fillRect(full, selectionStyle_ == SelectionStyle::Gray ? Color::white(0.85) : Color::rgb(0.85, 0.9, 1));
  // Marks keep clear of the table's section index, as the content does.
  Rect b(full.x(), full.y(), std::max(0.0, full.width() - indexInset_), full.height());
  if (editing_) {
    g.fillEllipse(Rect(10, b.midY() - 11, 22, 22), Color::red());
    g.line({15, b.midY()}, {27, b.midY()}, Color::whiteColor(), 3);
  }
  if (!accessoryView_ && !accessoryButton_ && !editing_ && !deleteConfirmation_) {
    Color c = Color::gray();
    if (accessory_ == Accessory::DisclosureIndicator) {
      double x = b.maxX() - kAccessoryInset, y = b.midY();
      g.line({x - 5, y - 6}, {x, y}, c, 2);
      g.line({x, y}, {x - 5, y + 6}, c, 2);
    } else if (accessory_ == Accessory::Checkmark) {
      double x = b.maxX() - kAccessoryInset - 14, y = b.midY();
      g.line({x, y}, {x + 5, y + 5}, tintColor(), 2);
      g.line({x + 5, y + 5}, {x + 14, y - 6}, tintColor(), 2);
    }
  }
  if (separator_) g.line({15, full.maxY() - 0.5}, {full.maxX(), full.maxY() - 0.5}, Color::white(0.8), 1);
  if (deleteConfirmation_) {
    Rect del(b.maxX() - kDeleteConfirmationWidth, 0, kDeleteConfirmationWidth, b.height());
    g.fillRect(del, Color::red());
    g.drawText("Delete", del, Font::system(15), Color::whiteColor(), TextAlignment::Center);
  }
}

// ---- header / footer view ------------------------------------------------------------------

TableViewHeaderFooterView::TableViewHeaderFooterView(std::string id)
    : View(Rect(0, 0, 320, 22)), reuseIdentifier_(std::move(id)) {
  setBackgroundColor(Color::white(0.94));
  contentView_ = make<View>(bounds());
  textLabel_ = make<Label>();
  textLabel_->setFont(Font::boldSystem(15));
  textLabel_->setTextColor(Color::darkGray());
  addSubview(contentView_);
  contentView_->addSubview(textLabel_);
}

std::string TableViewHeaderFooterView::describe() const { return "text=\"" + textLabel_->text() + "\""; }

void TableViewHeaderFooterView::layoutSubviews() {
  contentView_->setFrame(bounds());
  textLabel_->setFrame(Rect(15, 0, std::max(0.0, bounds().width() - 30), bounds().height()));
}

// ---- TableView ---------------------------------------------------------------------------------

TableView::TableView(Rect frame, Style style) : ScrollView(frame), style_(style) {
  setBackgroundColor(style == Style::Grouped ? Color::groupTableBackground() : Color::whiteColor());
  if (style == Style::Grouped) sectionHeaderHeight = sectionFooterHeight = 10;
}

std::string TableView::describe() const {
  int rows = 0;
  for (int s = 0; s < numberOfSections(); ++s) rows += numberOfRows(s);
  return "sections=" + std::to_string(numberOfSections()) + " rows=" + std::to_string(rows) +
         " offset=" + toString(contentOffset());
}

void TableView::setDelegate(TableViewDelegate* d) {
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

std::pair<int, int> TableView::rowsBetween(int section, double top, double bottom) const {
  // Row tops only grow within a section: the first row ending below `top`
  // is found by halving, and the rows from it on until one starts at or
  // below `bottom`. Long lists cost what is on screen, not their length.
  const auto& info = sections_[size_t(section)];
  const auto& tops = info.rowTops;
  auto first = std::upper_bound(tops.begin(), tops.end(), top);
  if (first != tops.begin()) --first;
  size_t r = size_t(first - tops.begin());
  while (r < tops.size() && tops[r] + info.rowHeights[r] <= top) ++r;
  size_t end = size_t(std::lower_bound(tops.begin() + std::ptrdiff_t(r), tops.end(), bottom) - tops.begin());
  return {int(r), int(end)};
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  for (int s = 0; s < numberOfSections(); ++s) {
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
  TableViewCellPtr c = it->second;
  visible_.erase(it);
  c->removeFromSuperview();
  c->table_ = nullptr;
  c->setHighlighted(false);
  if (tableDelegate_) tableDelegate_->didEndDisplayingCell(*this, *c, p);
  queue_.enqueue(c->reuseIdentifier(), c);
}

void TableView::dropAllCells() {
  std::vector<IndexPath> paths;
  for (auto& [p, c] : visible_) paths.push_back(p);
  for (auto& p : paths) recycle(p);
  auto drop = [this](std::map<int, ViewPtr>& m) {
    for (auto& [s, v] : m) {
      v->removeFromSuperview();
      if (auto h = std::dynamic_pointer_cast<TableViewHeaderFooterView>(v); h && !h->reuseIdentifier().empty())
        headerQueue_.enqueue(h->reuseIdentifier(), h);
    }
    m.clear();
  };
  drop(headers_);
  drop(footers_);
}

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
  if (o.y > m.y) setContentOffset({o.x, std::max(-contentInset().top, m.y)});
  layoutCells();
}

void TableView::reloadSections(const std::set<int>&) { reloadData(); }
void TableView::reloadRows(const std::vector<IndexPath>&) { reloadData(); }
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
  if (updates_ > 0 && --updates_ == 0) reloadData();
}

void TableView::layoutSubviews() {
  if (needsReload_) {
    reloadData();
    return;
  }
  if (!sections_.empty() || headerView_ || footerView_) {
    // Widths follow the table's width.
    if (contentSize().width != bounds().width()) computeGeometry();
    layoutCells();
  }
}

void TableView::layoutCells() {
  if (inLayout_ || !dataSource_) return;
  inLayout_ = true;
  auto keep = shared_from_this();
  measureVisibleRows();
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
  for (auto& p : gone) recycle(p);
  for (auto& p : want) {
    auto it = visible_.find(p);
    if (it == visible_.end()) {
      TableViewCellPtr c = dataSource_->cellForRow(*this, p);
      ++cellsMade_;
      if (!c) {
        platform::log::line("TableView: the data source returned no cell for row " + toString(p));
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
      visible_[p] = c;
      c->layoutIfNeeded();
      if (tableDelegate_) tableDelegate_->willDisplayCell(*this, *c, p);
    } else {
      it->second->setFrame(rectForRow(p));
    }
  }
  layoutHeaders(visible);
  placeSectionIndex();
  inLayout_ = false;
}

void TableView::reloadSectionIndex() {
  auto titles = dataSource_ ? dataSource_->sectionIndexTitles(*this) : std::vector<std::string>();
  if (titles.empty()) {
    if (index_) index_->removeFromSuperview(), index_.reset();
    return;
  }
  if (!index_) {
    index_ = make<SectionIndexView>([this](int i) { userTapSectionIndexAt(i); });
    addSubview(index_);
  }
  index_->setTitles(std::move(titles));
}

// The strip stays over the visible part of the table, above the rows and
// headers, whatever the offset.
void TableView::placeSectionIndex() {
  if (!index_) return;
  const EdgeInsets& in = contentInset();
  double w = index_->preferredWidth();
  index_->setFrame(Rect(contentOffset().x + bounds().width() - w, contentOffset().y + in.top, w,
                        std::max(0.0, bounds().height() - in.top - in.bottom)));
  if (subviews().back() != index_) bringSubviewToFront(index_.get());
}

View* TableView::sectionIndexView() const { return index_.get(); }

double TableView::sectionIndexWidth() const { return index_ ? index_->preferredWidth() : 0; }

std::optional<Rect> TableView::rectForSectionIndexTitle(const std::string& title) const {
  if (!index_) return std::nullopt;
  const auto& titles = index_->titles();
  auto it = std::find(titles.begin(), titles.end(), title);
  if (it == titles.end()) return std::nullopt;
  Rect r = index_->rectForTitle(int(it - titles.begin()));
  return index_->convertRect(r, this);
}

void TableView::layoutHeaders(const Rect& visible) {
  for (int pass = 0; pass < 2; ++pass) {
    auto& map = pass == 0 ? headers_ : footers_;
    for (auto it = map.begin(); it != map.end();) {
      int s = it->first;
      Rect r = s < numberOfSections() ? (pass == 0 ? rectForHeader(s)
                                                   : Rect(0, sections_[size_t(s)].bottom - sections_[size_t(s)].footer,
                                                          bounds().width(), sections_[size_t(s)].footer))
                                      : Rect();
      if (!r.intersects(visible)) {
        it->second->removeFromSuperview();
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
        if (pass == 0 && tableDelegate_) tableDelegate_->willDisplayHeaderView(*this, *v, s);
      }
      v->setFrame(r);
      v->layoutIfNeeded();
    }
  }
}

void TableView::scrollToRow(IndexPath p, ScrollPosition pos, bool animated) {
  measureRowsAround(p, pos);
  Rect r = rectForRow(p);
  if (r.isEmpty() && !(p.row == 0 && p.section < numberOfSections())) return;
  if (r.isEmpty()) r = rectForSection(p.section);
  double h = bounds().height();
  double y = contentOffset().y;
  switch (pos) {
    case ScrollPosition::Top:
      y = r.minY();
      break;
    case ScrollPosition::Middle:
      y = r.midY() - h / 2;
      break;
    case ScrollPosition::Bottom:
      y = r.maxY() - h;
      break;
    case ScrollPosition::None:
      if (r.minY() < y)
        y = r.minY();
      else if (r.maxY() > y + h)
        y = r.maxY() - h;
      break;
  }
  Point m = maximumContentOffset();
  y = std::clamp(y, -contentInset().top, std::max(-contentInset().top, m.y));
  setContentOffset({contentOffset().x, y}, animated);
}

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
  if (auto* c = cellForRow(p)) c->setSelected(false, animated);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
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
  for (auto& [p, c] : visible_) c->setEditing(editing, animated), c->layoutIfNeeded();
}

void TableView::userTapRow(IndexPath p) {
  UI_MAIN_THREAD();
  auto keep = shared_from_this();
  if (deleteRow_) {  // a tap anywhere closes a shown delete confirmation
    if (auto* c = cellForRow(*deleteRow_)) {
      c->deleteConfirmation_ = false;
      c->setNeedsLayout();
    }
    if (tableDelegate_) tableDelegate_->didEndEditingRow(*this, *deleteRow_);
    deleteRow_.reset();
    return;
  }
  if (!allowsSelection || (editing_ && !allowsSelectionDuringEditing)) return;
  if (rectForRow(p).isEmpty()) return;
  if (tableDelegate_ && !tableDelegate_->shouldHighlightRow(*this, p)) return;
  if (allowsMultipleSelection && selected_.count(p)) {
    auto q = tableDelegate_ ? tableDelegate_->willDeselectRow(*this, p) : std::optional<IndexPath>(p);
    if (!q) return;
    deselectRow(*q, false);
    if (tableDelegate_) tableDelegate_->didDeselectRow(*this, *q);
    return;
  }
  std::optional<IndexPath> target = tableDelegate_ ? tableDelegate_->willSelectRow(*this, p) : p;
  if (!target) return;
  if (!allowsMultipleSelection) {
    auto old = selected_;
    for (auto& q : old) {
      if (q == *target) continue;
      auto d = tableDelegate_ ? tableDelegate_->willDeselectRow(*this, q) : std::optional<IndexPath>(q);
      if (!d) continue;
      deselectRow(*d, false);
      if (tableDelegate_) tableDelegate_->didDeselectRow(*this, *d);
    }
  }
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
  double right = row.maxX() - (c ? c->indexInset_ : 0);
  return Rect(right - TableViewCell::kDeleteConfirmationWidth, row.y(), TableViewCell::kDeleteConfirmationWidth,
              row.height());
}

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
  dataSource_->moveRow(*this, from, to);
  reloadData();
}

bool TableView::userTapSectionIndex(const std::string& title) {
  if (!dataSource_) return false;
  auto titles = dataSource_->sectionIndexTitles(*this);
  auto it = std::find(titles.begin(), titles.end(), title);
  if (it == titles.end()) return false;
  return userTapSectionIndexAt(int(it - titles.begin()));
}

bool TableView::userTapSectionIndexAt(int index) {
  if (!dataSource_) return false;
  auto keep = shared_from_this();
  auto titles = dataSource_->sectionIndexTitles(*this);
  if (index < 0 || index >= int(titles.size())) return false;
  int s = dataSource_->sectionForSectionIndexTitle(*this, titles[size_t(index)], index);
  if (s < 0 || s >= numberOfSections()) return false;
  // The section from its header down: the letter's header is what the user
  // looks for at the top.
  Point m = maximumContentOffset();
  double y = std::clamp(rectForSection(s).minY(), -contentInset().top, std::max(-contentInset().top, m.y));
  setContentOffset({contentOffset().x, y}, false);
  return true;
}

bool TableView::panEndedAsSwipe(Point start, Point translation) {
  // Leftwards, and more across than down: a row's swipe, not a scroll.
  constexpr double kSwipe = 60;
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
  touchRow_ = indexPathForRowAtPoint(t.locationInView(this));
  if (touchRow_)
    if (auto* c = cellForRow(*touchRow_); c && allowsSelection) c->setHighlighted(true);
}

void TableView::touchesEnded(const Touch& t) {
  auto p = indexPathForRowAtPoint(t.locationInView(this));
  if (touchRow_)
    if (auto* c = cellForRow(*touchRow_)) c->setHighlighted(false);
  if (p && touchRow_ == p) {
    // The shown delete confirmation commits; in editing mode the row's
    // delete control shows it; anything else is a tap on the row.
    Point at = t.locationInView(this);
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
  touchRow_.reset();
}

}  // namespace platform::ui
