// A carousel: a horizontal strip of item views taken from a data source,
// one of them centred (the current item). A drag turns it, a fling turns
// it further, and it always comes to rest on an item; a tap on a side item
// brings that item to the centre and reports the selection. Item views
// that are (or sit inside) controls keep their own taps.
//
// Layouts: linear, cover flow (side items turned away and stacked close
// together) and rotary (items on a ring seen from the front, the back
// ones smaller and fainter). Positions are 2-D approximations drawn with
// the views' transforms.
//
// Scrolling animations follow the screen layer's rule: the offset changes
// at once and the end of the animation is reported on the main run loop
// after its duration.
//
// Threads: main thread only. Ownership: the carousel keeps the item views
// it shows (and a few off-screen ones for reuse); the data source and the
// delegate are borrowed and must outlive the carousel or be cleared.
#pragma once

#include <memory>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

class Carousel;
class PanGestureRecognizer;
class TapGestureRecognizer;

class CarouselDataSource {
 public:
  virtual ~CarouselDataSource() = default;
  virtual int numberOfItemsInCarousel(Carousel& carousel) = 0;
  // The view of item `index`; `reusing` is a view given earlier for another
  // item and now off screen (null when there is none) that may be filled
  // and returned.
  virtual ViewPtr carouselViewForItem(Carousel& carousel, int index, ViewPtr reusing) = 0;
};

class CarouselDelegate {
 public:
  virtual ~CarouselDelegate() = default;
  virtual void carouselDidScroll(Carousel&) {}
  virtual void carouselCurrentItemIndexDidChange(Carousel&) {}
  virtual void carouselWillBeginDragging(Carousel&) {}
  virtual void carouselDidEndDragging(Carousel&, bool /*willDecelerate*/) {}
  virtual void carouselWillBeginScrollingAnimation(Carousel&) {}
  virtual void carouselDidEndScrollingAnimation(Carousel&) {}
  virtual bool carouselShouldSelectItemAtIndex(Carousel&, int /*index*/) { return true; }
  virtual void carouselDidSelectItemAtIndex(Carousel&, int /*index*/) {}
};

enum class CarouselType { Linear, CoverFlow, Rotary };

class Carousel : public View {
 public:
  explicit Carousel(Rect frame = {});
  ~Carousel() override;
  const char* className() const override { return "Carousel"; }
  std::string describe() const override;

  CarouselDataSource* dataSource() const { return dataSource_; }
  // Setting a data source reloads.
  void setDataSource(CarouselDataSource* d);
  CarouselDelegate* delegate() const { return delegate_; }
  void setDelegate(CarouselDelegate* d) { delegate_ = d; }

  CarouselType type() const { return type_; }
  void setType(CarouselType t);
  // Distance between item centres as a multiple of the item width (1 by
  // default; 1.1 leaves a tenth of an item between neighbours).
  double itemSpacing() const { return spacing_; }
  void setItemSpacing(double factor);
  // The item width; 0 (the default) takes the width of the first item view.
  double itemWidth() const;
  void setItemWidth(double w);
  // How many items are loaded around the centre; 0 (the default) takes as
  // many as the width shows (9 for the rotary layout).
  int numberOfVisibleItems() const;
  void setNumberOfVisibleItems(int n);
  // Cover flow: side items drawn whole, each beside the next instead of
  // stacked under it (for strips too narrow to show stacked items' faces);
  // off by default.
  bool coverFlowSideItemsWhole() const { return sidesWhole_; }
  void setCoverFlowSideItemsWhole(bool whole);
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e);
  // Seconds a scrolling animation takes (0.4 by default).
  double scrollDuration() const { return scrollDuration_; }
  void setScrollDuration(double s) { scrollDuration_ = s < 0 ? 0 : s; }

  // Asks the data source again; keeps the current item when it still exists
  // (else the last one).
  void reloadData();
  int numberOfItems() const { return count_; }
  // The centred item; -1 when there are no items.
  int currentItemIndex() const;
  // Centres `index` (clamped to the items) without an animation.
  void setCurrentItemIndex(int index);
  // Centres `index` (clamped); animated: the will-begin and did-end
  // scrolling-animation calls frame the move.
  void scrollToItemAtIndex(int index, bool animated);
  // Position of the strip in items: 2.5 is half-way between items 2 and 3.
  double scrollOffset() const { return offset_; }
  bool isDragging() const { return dragging_; }
  bool isScrolling() const { return scrolling_; }

  // The loaded view of `index`, or null when it is not loaded.
  View* itemViewAtIndex(int index) const;
  // The item whose view is `v` or holds it; -1 when none.
  int indexOfItemView(const View* v) const;
  // Loaded items, in index order.
  std::vector<int> indexesForVisibleItems() const;

  void layoutSubviews() override;

 private:
  struct Slot {
    int index = -1;
    ViewPtr holder;  // positioned and transformed; holds the item view
    ViewPtr item;
  };
  void handlePan();
  void handleTap();
  void setOffset(double o);
  void loadVisible();
  void place(Slot& s) const;
  double step() const;
  double coverNeighbour() const;
  double coverStack() const;
  int clampIndex(int i) const;
  void finishScrolling();
  Slot* slotFor(int index);
  const Slot* slotFor(int index) const;

  CarouselDataSource* dataSource_ = nullptr;
  CarouselDelegate* delegate_ = nullptr;
  CarouselType type_ = CarouselType::Linear;
  std::shared_ptr<PanGestureRecognizer> pan_;
  std::shared_ptr<TapGestureRecognizer> tap_;
  std::shared_ptr<class CarouselTouchFilter> filter_;
  std::vector<Slot> slots_;
  std::vector<ViewPtr> spare_;
  DelayedHandle scrollEnd_;
  double spacing_ = 1;
  double itemWidth_ = 0;
  double measuredWidth_ = 0;
  double offset_ = 0;
  double dragStartOffset_ = 0;
  double scrollDuration_ = 0.4;
  int visible_ = 0;
  int count_ = 0;
  int lastCurrent_ = -1;
  bool scrollEnabled_ = true;
  bool sidesWhole_ = false;
  bool dragging_ = false;
  bool scrolling_ = false;
};

}  // namespace platform::ui
