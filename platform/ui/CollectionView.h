// Collections: items of sections in a flow layout (rows that wrap, or
// columns when scrolling sideways), cells only for the items on screen from
// registered builders with reuse queues, single or multiple selection, and
// reordering through the data source. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/ReuseQueue.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"

namespace platform::ui {

class CollectionView;

class CollectionViewCell : public View {
 public:
  explicit CollectionViewCell(Rect frame = {});
  const char* className() const override { return "CollectionViewCell"; }
  std::string describe() const override;
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  View* contentView() const { return contentView_.get(); }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) { highlighted_ = h; }
  void setBackgroundView(ViewPtr v);
  void setSelectedBackgroundView(ViewPtr v);
  // Like table cells: the base leaves the content as it was.
  virtual void prepareForReuse() {}
  void layoutSubviews() override;

 private:
  friend class CollectionView;
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  ViewPtr background_, selectedBackground_;
  bool selected_ = false, highlighted_ = false;
};
using CollectionViewCellPtr = std::shared_ptr<CollectionViewCell>;

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSections(CollectionView&) { return 1; }
  virtual int numberOfItems(CollectionView&, int section) = 0;
  virtual CollectionViewCellPtr cellForItem(CollectionView&, IndexPath) = 0;
  // Headers ("header") and footers ("footer") of the flow layout.
  virtual ViewPtr viewForSupplementaryElement(CollectionView&, const std::string& /*kind*/, IndexPath) {
    return nullptr;
  }
  virtual bool canMoveItem(CollectionView&, IndexPath) { return false; }
  virtual void moveItem(CollectionView&, IndexPath /*from*/, IndexPath /*to*/) {}
};

class CollectionViewDelegate : public virtual ScrollViewDelegate {
 public:
  virtual bool shouldSelectItem(CollectionView&, IndexPath) { return true; }
  virtual void didSelectItem(CollectionView&, IndexPath) {}
  virtual bool shouldDeselectItem(CollectionView&, IndexPath) { return true; }
  virtual void didDeselectItem(CollectionView&, IndexPath) {}
  virtual void willDisplayCell(CollectionView&, CollectionViewCell&, IndexPath) {}
  virtual void didEndDisplayingCell(CollectionView&, CollectionViewCell&, IndexPath) {}
  // Flow layout; a negative width means the layout's item size.
  virtual Size sizeForItem(CollectionView&, IndexPath) { return {-1, -1}; }
  // A drag that moved an item is ending, then has ended (the item is at `to`
  // and the collection reloaded).
  virtual void willEndMovingItem(CollectionView&, IndexPath /*to*/) {}
  virtual void didEndMovingItem(CollectionView&, IndexPath /*to*/) {}
};

struct FlowLayout {
  enum class Direction { Vertical, Horizontal };
  Size itemSize{50, 50};
  double minimumLineSpacing = 10;
  double minimumInteritemSpacing = 10;
  EdgeInsets sectionInset;
  Size headerReferenceSize;
  Size footerReferenceSize;
  Direction scrollDirection = Direction::Vertical;
};

class CollectionView : public ScrollView {
 public:
  using CellBuilder = std::function<CollectionViewCellPtr()>;

  explicit CollectionView(Rect frame = {}, FlowLayout layout = {});
  const char* className() const override { return "CollectionView"; }
  std::string describe() const override;

  CollectionViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(CollectionViewDataSource* d) {
    dataSource_ = d;
    needsReload_ = true;
    setNeedsLayout();
  }
  CollectionViewDelegate* collectionDelegate() const { return delegate_; }
  void setDelegate(CollectionViewDelegate* d);
  FlowLayout& layout() { return layout_; }
  void setLayout(FlowLayout l) {
    layout_ = l;
    reloadData();
  }
  bool allowsSelection = true;
  bool allowsMultipleSelection = false;

  void registerCell(const std::string& identifier, CellBuilder builder);
  // A queued or newly built cell; null (and a log line) for an unknown
  // identifier.
  CollectionViewCellPtr dequeueReusableCell(const std::string& identifier, IndexPath p);

  void reloadData();
  void reloadItems(const std::vector<IndexPath>&) { reloadData(); }
  void insertItems(const std::vector<IndexPath>&) { reloadData(); }
  void deleteItems(const std::vector<IndexPath>&) { reloadData(); }
  void reloadSections(const std::set<int>&) { reloadData(); }
  int numberOfSections() const { return int(frames_.size()); }
  int numberOfItems(int section) const;

  Rect frameForItem(IndexPath p) const;
  std::optional<IndexPath> indexPathForItemAtPoint(Point p) const;
  std::optional<IndexPath> indexPathForCell(const CollectionViewCell* c) const;
  CollectionViewCell* cellForItem(IndexPath p) const;
  std::vector<CollectionViewCell*> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleItems() const;
  void scrollToItem(IndexPath p, bool animated);

  // By code: no delegate calls.
  void selectItem(std::optional<IndexPath> p, bool animated);
  void deselectItem(IndexPath p, bool animated);
  std::vector<IndexPath> indexPathsForSelectedItems() const;

  // The user's taps and drags.
  void userTapItem(IndexPath p);
  bool userMoveItem(IndexPath from, IndexPath to);

  void layoutSubviews() override;
  void touchesBegan(const Touch& t) override;
  void touchesEnded(const Touch& t) override;

 protected:
  void contentOffsetChanged() override { layoutCells(); }

 private:
  void computeGeometry();
  void layoutCells();
  void recycle(IndexPath p);

  FlowLayout layout_;
  CollectionViewDataSource* dataSource_ = nullptr;
  CollectionViewDelegate* delegate_ = nullptr;
  std::vector<std::vector<Rect>> frames_;
  std::vector<Rect> headerFrames_, footerFrames_;
  Size geometrySize_;  // the bounds the lines were laid out for
  std::map<IndexPath, CollectionViewCellPtr> visible_;
  std::map<int, ViewPtr> supplementary_;
  ReuseQueue<CollectionViewCell> queue_;
  std::set<IndexPath> selected_;
  std::optional<IndexPath> touchItem_;
  bool needsReload_ = true;
  bool inLayout_ = false;
};

}  // namespace platform::ui
