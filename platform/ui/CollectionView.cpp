/*
 * Turns a data source's sections and items into flow-layout rectangles, then keeps cells for the
 * rectangles that meet the visible area. computeGeometry fills the frame tables and the content
 * size; counts, hit tests and layoutCells read those tables, not the data source, so they describe
 * the last geometry pass. layoutCells compares the wanted paths with the shown ones, recycles what
 * left and asks the data source for what came in. Selection is held by index path, apart from the
 * cells, so it survives scrolling but not reloadData. A touch ends in userTapItem, which consults
 * the delegate, while selectItem and deselectItem change the state silently.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/ui/MainThread.h"

namespace platform::ui {

// ---- cell ----------------------------------------------------------------------------

CollectionViewCell::CollectionViewCell(Rect frame) : View(frame) {
  contentView_ = make<View>(bounds());
  contentView_->setInternal(true);
  addSubview(contentView_);
}

std::string CollectionViewCell::describe() const {
  std::string s = reuseIdentifier_.empty() ? std::string() : "id=" + reuseIdentifier_;
  return selected_ ? s + " selected" : s;
}

void CollectionViewCell::setBackgroundView(ViewPtr v) {
  if (background_) background_->removeFromSuperview();
  background_ = std::move(v);
  if (background_) insertSubview(background_, 0);
}

// Index 1 puts this view just above the plain background, or index 0 when there is none. Setting
// the plain background later inserts it at 0 and pushes this one up, so both stay beneath the
// content view in either order.
void CollectionViewCell::setSelectedBackgroundView(ViewPtr v) {
  if (selectedBackground_) selectedBackground_->removeFromSuperview();
  selectedBackground_ = std::move(v);
  if (selectedBackground_) insertSubview(selectedBackground_, background_ ? 1 : 0);
}

void CollectionViewCell::layoutSubviews() {
  contentView_->setFrame(bounds());
  if (background_) background_->setFrame(bounds());
  if (selectedBackground_) {
    selectedBackground_->setFrame(bounds());
    // setSelected in the base only stores the flag; the selected background appears or disappears
    // here. That is why callers that change a shown cell's selection follow with setNeedsLayout
    // and layoutIfNeeded.
    selectedBackground_->setHidden(!selected_);
  }
}

// ---- CollectionView ---------------------------------------------------------------------

CollectionView::CollectionView(Rect frame, FlowLayout layout) : ScrollView(frame), layout_(layout) {}

std::string CollectionView::describe() const {
  int items = 0;
  for (int s = 0; s < numberOfSections(); ++s) items += numberOfItems(s);
  return "sections=" + std::to_string(numberOfSections()) + " items=" + std::to_string(items);
}

void CollectionView::setDelegate(CollectionViewDelegate* d) {
  delegate_ = d;
  // The base class gets the same object, so scrolling calls and item calls reach one delegate.
  ScrollView::setDelegate(d);
}

void CollectionView::registerCell(const std::string& id, CellBuilder b) { queue_.registerBuilder(id, std::move(b)); }

CollectionViewCellPtr CollectionView::dequeueReusableCell(const std::string& id, IndexPath) {
  UI_MAIN_THREAD();
  bool built = false;
  auto c = queue_.dequeue(id, &built);
  if (!c && !queue_.hasBuilder(id)) {
    platform::log::line("CollectionView: no cell registered for \"" + id + "\"");
    return nullptr;
  }
  // A newly built cell is stamped with the identifier because recycle later files it in the queue
  // under that name. A cell taken from the queue already carries it.
  if (built && c) c->reuseIdentifier_ = id;
  return c;
}

int CollectionView::numberOfItems(int section) const {
  return section >= 0 && section < numberOfSections() ? int(frames_[size_t(section)].size()) : 0;
}

// Lays items out one after another along a line and wraps at the far inset; `pos` runs in the
// scrolling direction, `across` along the line. Items are packed at exactly the minimum spacing,
// and leftover room stays at the line's end. With an extent of 170, no insets, 50-wide items and
// spacing 10, items start at 0, 60 and 120; the third ends at 170 and fits, the fourth would start
// at 180 and wraps.
void CollectionView::computeGeometry() {
  frames_.clear();
  headerFrames_.clear();
  footerFrames_.clear();
  // Remembered so that layoutSubviews can tell a change of size, which needs a new flow, from an
  // ordinary layout pass.
  geometrySize_ = bounds().size;
  bool vertical = layout_.scrollDirection == FlowLayout::Direction::Vertical;
  double extent = vertical ? bounds().width() : bounds().height();
  double pos = 0, far = 0;
  int n = dataSource_ ? std::max(0, dataSource_->numberOfSections(*this)) : 0;
  const EdgeInsets& in = layout_.sectionInset;
  for (int s = 0; s < n; ++s) {
    std::vector<Rect> items;
    double head = vertical ? layout_.headerReferenceSize.height : layout_.headerReferenceSize.width;
    headerFrames_.push_back(vertical ? Rect(0, pos, extent, head) : Rect(pos, 0, head, extent));
    pos += head + (vertical ? in.top : in.left);
    double across = vertical ? in.left : in.top;
    double lineDepth = 0;
    int count = std::max(0, dataSource_->numberOfItems(*this, s));
    double limit = extent - (vertical ? in.right : in.bottom);
    for (int i = 0; i < count; ++i) {
      Size sz = delegate_ ? delegate_->sizeForItem(*this, {s, i}) : Size{-1, -1};
      if (sz.width < 0) sz = layout_.itemSize;
      double w = vertical ? sz.width : sz.height, d = vertical ? sz.height : sz.width;
      double start = vertical ? in.left : in.top;
      // The first item of a line is never wrapped, so an item wider than the line gets a line of
      // its own rather than leaving an empty one before it. The small tolerance keeps rounding
      // from pushing out an item that fits exactly.
      if (across > start && across + w > limit + 1e-9) {  // wrap to the next line
        pos += lineDepth + layout_.minimumLineSpacing;
        across = start;
        lineDepth = 0;
      }
      items.push_back(vertical ? Rect(across, pos, sz.width, sz.height) : Rect(pos, across, sz.width, sz.height));
      across += w + layout_.minimumInteritemSpacing;
      // A line is as deep as its deepest item; the next line starts below that depth plus the line
      // spacing.
      lineDepth = std::max(lineDepth, d);
    }
    pos += lineDepth + (vertical ? in.bottom : in.right);
    double foot = vertical ? layout_.footerReferenceSize.height : layout_.footerReferenceSize.width;
    footerFrames_.push_back(vertical ? Rect(0, pos, extent, foot) : Rect(pos, 0, foot, extent));
    pos += foot;
    far = pos;
    // A section is added once all its items are placed, so a delegate asked for a size during this
    // pass sees counts for the finished sections only.
    frames_.push_back(std::move(items));
  }
  setContentSize(vertical ? Size{extent, far} : Size{far, extent});
}

// An unknown path gives an empty rectangle, which the selecting, scrolling and moving methods use
// as their test for a missing item.
Rect CollectionView::frameForItem(IndexPath p) const {
  if (p.section < 0 || p.section >= numberOfSections() || p.row < 0 || p.row >= numberOfItems(p.section)) return Rect();
  return frames_[size_t(p.section)][size_t(p.row)];
}

// Scans in path order, so where items overlap the lower path wins. Gaps, insets, headers and
// footers give no item.
std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point p) const {
  for (int s = 0; s < numberOfSections(); ++s)
    for (int i = 0; i < numberOfItems(s); ++i)
      if (frames_[size_t(s)][size_t(i)].contains(p)) return IndexPath{s, i};
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell* c) const {
  for (auto& [p, v] : visible_)
    if (v.get() == c) return p;
  return std::nullopt;
}

CollectionViewCell* CollectionView::cellForItem(IndexPath p) const {
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second.get();
}

std::vector<CollectionViewCell*> CollectionView::visibleCells() const {
  std::vector<CollectionViewCell*> v;
  for (auto& [p, c] : visible_) v.push_back(c.get());
  return v;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
  std::vector<IndexPath> v;
  for (auto& [p, c] : visible_) v.push_back(p);
  return v;
}

void CollectionView::recycle(IndexPath p) {
  auto it = visible_.find(p);
  if (it == visible_.end()) return;
  auto c = it->second;
  // Erased before the delegate hears of it, so cellForItem no longer finds the path during that
  // call. The cell enters the queue only afterwards and cannot be handed out again while the
  // delegate still looks at it.
  visible_.erase(it);
  c->removeFromSuperview();
  c->setHighlighted(false);
  if (delegate_) delegate_->didEndDisplayingCell(*this, *c, p);
  queue_.enqueue(c->reuseIdentifier(), c);
}

void CollectionView::reloadData() {
  UI_MAIN_THREAD();
  auto keep = shared_from_this();
  needsReload_ = false;
  // The paths are copied first because recycle erases from the map. Recycling also comes before
  // computeGeometry, so the delegate's end-of-display calls still see the old frames.
  std::vector<IndexPath> paths = indexPathsForVisibleItems();
  for (auto& p : paths) recycle(p);
  for (auto& [k, v] : supplementary_) v->removeFromSuperview();
  supplementary_.clear();
  selected_.clear();
  computeGeometry();
  Point o = contentOffset(), m = maximumContentOffset();
  // Shorter content can leave the offset past the end: with a new maximum of 100, an offset of 250
  // becomes 100. The inner max keeps a negative maximum from giving a negative offset.
  if (o.x > m.x || o.y > m.y) setContentOffset({std::min(o.x, std::max(0.0, m.x)), std::min(o.y, std::max(0.0, m.y))});
  layoutCells();
}

void CollectionView::layoutSubviews() {
  // setDataSource only marks the reload; the data source is first asked here, when the view is
  // laid out.
  if (needsReload_) return reloadData();
  if (bounds().size != geometrySize_) {
    // A flow fills its lines for the width it has: turned or resized, the
    // items flow again, the shown cells kept with their selection.
    computeGeometry();
    for (auto& [p, c] : visible_) c->setFrame(frameForItem(p));
    for (auto& [key, v] : supplementary_) {
      // Undoes the key made in layoutCells, section * 2 plus 1 for a footer: key 7 is the footer
      // of section 3.
      size_t s = size_t(key / 2);
      auto& frames = key % 2 == 0 ? headerFrames_ : footerFrames_;
      if (s < frames.size()) v->setFrame(frames[s]);
    }
    Point o = contentOffset(), m = maximumContentOffset();
    if (o.x > m.x || o.y > m.y)
      setContentOffset({std::min(o.x, std::max(0.0, m.x)), std::min(o.y, std::max(0.0, m.y))});
  }
  layoutCells();
}

void CollectionView::layoutCells() {
  // Data source and delegate calls made below may scroll the view and come back here through
  // contentOffsetChanged; such a nested call returns at once, so the maps are not changed under
  // the loops.
  if (inLayout_ || !dataSource_) return;
  inLayout_ = true;
  auto keep = shared_from_this();
  Rect visible(contentOffset(), bounds().size);
  std::set<IndexPath> want;
  for (int s = 0; s < numberOfSections(); ++s)
    for (int i = 0; i < numberOfItems(s); ++i)
      if (frames_[size_t(s)][size_t(i)].intersects(visible)) want.insert({s, i});
  std::vector<IndexPath> gone;
  for (auto& [p, c] : visible_)
    if (!want.count(p)) gone.push_back(p);
  // Departed cells are queued before new ones are requested, so the data source can reuse them in
  // this same pass.
  for (auto& p : gone) recycle(p);
  for (auto& p : want) {
    if (visible_.count(p)) continue;
    auto c = dataSource_->cellForItem(*this, p);
    // A null cell leaves the item unshown, and it is asked for again on the next pass.
    if (!c) continue;
    c->setFrame(frameForItem(p));
    // A reused cell still carries the selection of its earlier item, so the flag is set both ways.
    c->setSelected(selected_.count(p) != 0);
    // The index is the number of shown paths before `p`, which keeps cells in path order at the
    // front of the subviews, ahead of headers and footers. With items 2 and 5 shown, item 3 goes
    // in at 1.
    insertSubview(c, size_t(std::distance(visible_.begin(), visible_.lower_bound(p))));
    visible_[p] = c;
    c->layoutIfNeeded();
    if (delegate_) delegate_->willDisplayCell(*this, *c, p);
  }
  for (int s = 0; s < numberOfSections(); ++s) {
    for (int kind = 0; kind < 2; ++kind) {
      Rect r = kind == 0 ? headerFrames_[size_t(s)] : footerFrames_[size_t(s)];
      int key = s * 2 + kind;
      if (r.isEmpty() || !r.intersects(visible) || supplementary_.count(key)) continue;
      if (auto v = dataSource_->viewForSupplementaryElement(*this, kind == 0 ? "header" : "footer", {s, 0})) {
        v->setFrame(r);
        addSubview(v);
        supplementary_[key] = v;
      }
    }
  }
  inLayout_ = false;
}

void CollectionView::scrollToItem(IndexPath p, bool animated) {
  Rect r = frameForItem(p);
  if (!r.isEmpty()) scrollRectToVisible(r, animated);
}

// In single mode the old selection is cleared first, so no path, or an unknown one, simply
// deselects. In multiple mode such a call changes nothing.
void CollectionView::selectItem(std::optional<IndexPath> p, bool) {
  if (!allowsMultipleSelection) {
    for (auto& q : selected_)
      if (auto* c = cellForItem(q)) c->setSelected(false);
    selected_.clear();
  }
  if (!p || frameForItem(*p).isEmpty()) return;
  selected_.insert(*p);
  if (auto* c = cellForItem(*p)) c->setSelected(true), c->setNeedsLayout(), c->layoutIfNeeded();
}

void CollectionView::deselectItem(IndexPath p, bool) {
  selected_.erase(p);
  if (auto* c = cellForItem(p)) c->setSelected(false), c->setNeedsLayout(), c->layoutIfNeeded();
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const {
  return std::vector<IndexPath>(selected_.begin(), selected_.end());
}

void CollectionView::userTapItem(IndexPath p) {
  UI_MAIN_THREAD();
  auto keep = shared_from_this();
  if (!allowsSelection || frameForItem(p).isEmpty()) return;
  if (selected_.count(p) && allowsMultipleSelection) {
    if (delegate_ && !delegate_->shouldDeselectItem(*this, p)) return;
    deselectItem(p, false);
    if (delegate_) delegate_->didDeselectItem(*this, p);
    return;
  }
  // In single mode a tap on the already selected item also comes through here: it stays selected
  // and didSelectItem is reported again.
  if (delegate_ && !delegate_->shouldSelectItem(*this, p)) return;
  if (!allowsMultipleSelection) {
    // Iterates over a copy because deselectItem erases from `selected_`.
    auto old = selected_;
    for (auto& q : old)
      if (q != p) {
        deselectItem(q, false);
        if (delegate_) delegate_->didDeselectItem(*this, q);
      }
  }
  selected_.insert(p);
  if (auto* c = cellForItem(p)) c->setSelected(true), c->setNeedsLayout(), c->layoutIfNeeded();
  if (delegate_) delegate_->didSelectItem(*this, p);
}

bool CollectionView::userMoveItem(IndexPath from, IndexPath to) {
  if (!dataSource_ || frameForItem(from).isEmpty()) return false;
  if (!dataSource_->canMoveItem(*this, from)) return false;
  // A row equal to the item count is accepted and means the end of the section: with 4 items, rows
  // 0 to 4 are valid targets.
  if (to.section < 0 || to.section >= numberOfSections() || to.row < 0 || to.row > numberOfItems(to.section))
    return false;
  auto keep = shared_from_this();
  dataSource_->moveItem(*this, from, to);
  if (delegate_) delegate_->willEndMovingItem(*this, to);
  // The data source has already changed its own order, so everything is read again; this also
  // drops the selection. willEndMovingItem therefore runs against the old frames and
  // didEndMovingItem against the new ones.
  reloadData();
  if (delegate_) delegate_->didEndMovingItem(*this, to);
  return true;
}

void CollectionView::touchesBegan(const Touch& t) {
  touchItem_ = indexPathForItemAtPoint(t.locationInView(this));
  if (touchItem_)
    if (auto* c = cellForItem(*touchItem_)) c->setHighlighted(true);
}

void CollectionView::touchesEnded(const Touch& t) {
  auto p = indexPathForItemAtPoint(t.locationInView(this));
  if (touchItem_)
    if (auto* c = cellForItem(*touchItem_)) c->setHighlighted(false);
  // Counts as a tap only when the touch ends on the item where it began; sliding to another item
  // or into a gap just removes the highlight.
  if (p && p == touchItem_) userTapItem(*p);
  touchItem_.reset();
}

}  // namespace platform::ui
