// A view that shows a window onto a larger content area: content size and
// offset, insets, paging, zooming and a delegate told about scrolling and
// zooming. Drags arrive through its own pan recogniser. Main thread only.
#pragma once

#include <memory>

#include "platform/ui/Gestures.h"
#include "platform/ui/View.h"

namespace platform::ui {

class ScrollView;
class PanGestureRecognizer;
class PinchGestureRecognizer;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView&) {}
  virtual void scrollViewWillBeginDragging(ScrollView&) {}
  virtual void scrollViewDidEndDragging(ScrollView&, bool /*willDecelerate*/) {}
  virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
  virtual View* viewForZooming(ScrollView&) { return nullptr; }
  virtual void scrollViewDidZoom(ScrollView&) {}
  virtual void scrollViewDidEndZooming(ScrollView&, View*, double /*scale*/) {}
};

enum class KeyboardDismissMode { None, OnDrag, Interactive };

class ScrollView : public View {
 public:
  explicit ScrollView(Rect frame = {});
  ~ScrollView() override;
  const char* className() const override { return "ScrollView"; }
  std::string describe() const override;

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s) { contentSize_ = s; }
  Point contentOffset() const { return bounds().origin; }
  // Moves the content; tells the delegate (didScroll, and when animated
  // didEndScrollingAnimation after the animation on the run loop).
  void setContentOffset(Point p, bool animated = false);
  void scrollRectToVisible(const Rect& r, bool animated);
  const EdgeInsets& contentInset() const { return inset_; }
  void setContentInset(EdgeInsets i) { inset_ = i; }
  // The largest offset the content allows.
  Point maximumContentOffset() const;

  ScrollViewDelegate* delegate() const { return delegate_; }
  void setDelegate(ScrollViewDelegate* d) { delegate_ = d; }
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool p) { paging_ = p; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e);
  bool bounces() const { return bounces_; }
  void setBounces(bool b) { bounces_ = b; }
  bool showsHorizontalScrollIndicator = true;
  bool showsVerticalScrollIndicator = true;
  bool scrollsToTop = true;
  KeyboardDismissMode keyboardDismissMode = KeyboardDismissMode::None;
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return false; }
  PanGestureRecognizer* panGestureRecognizer() const { return pan_.get(); }
  // Zooms the delegate's zooming view when the zoom range allows it.
  PinchGestureRecognizer* pinchGestureRecognizer() const { return pinch_.get(); }

  double zoomScale() const { return zoom_; }
  void setZoomScale(double s, bool animated = false);
  double minimumZoomScale() const { return minZoom_; }
  double maximumZoomScale() const { return maxZoom_; }
  void setMinimumZoomScale(double s) { minZoom_ = s; }
  void setMaximumZoomScale(double s) { maxZoom_ = s; }
  // Zooms so that `r` (in the zoomed view's space) fills the bounds.
  void zoomToRect(const Rect& r, bool animated);

  // The mouse wheel moves the content InputRouter::kWheelStep points a
  // notch while it can (the one around it takes the rest), a page a notch
  // when paging; content that only moves across takes the wheel's notches
  // across. With the focus a press gave it, the arrow keys move it as
  // notches do, Page Up and Down (and Space, Shift+Space) a screenful,
  // Home and End to its ends. The delegate hears each such move as a drag
  // that ended (and a paging one as settled), as it hears a finger's.
  bool wheel(Point p, double notchesRight, double notchesDown) override;
  bool acceptsKeyFocus() const override { return scrollEnabled_; }
  bool keyDown(const KeyPress& k) override;

 protected:
  // Called whenever the offset changed (tables lay out their rows here).
  virtual void contentOffsetChanged() {}
  // A finger drawn from `start` (in this view) by `translation` and lifted:
  // true when a subclass took it as its own gesture (a table's swipe).
  virtual bool panEndedAsSwipe(Point /*start*/, Point /*translation*/) { return false; }
  // True when a drag from `start` (in this view) by `translation` is this
  // view's to follow: along an axis it scrolls (a table also takes a
  // leftward swipe that starts on a row). A scroll view around it then
  // leaves the drag alone, as only one of them may move.
  virtual bool takesDrag(Point start, Point translation) const;
  // Moves the offset by `dy` as content above it changed height; a drag
  // under way goes on from the moved place.
  void shiftContentOffset(double dy);

 private:
  void handlePan();
  Point clamp(Point p) const;
  // Moves by `notches` (a page each when paging); false when it cannot.
  bool moveBy(double notchesRight, double notchesDown);
  // A move a person made without a finger (the wheel, a key).
  bool movePersonally(Point to);
  std::shared_ptr<PanGestureRecognizer> pan_;
  // Lets the pan begin only when no scroll view inside this one takes the drag.
  struct InnerDragRule : GestureRecognizerDelegate {
    ScrollView* owner = nullptr;
    bool gestureRecognizerShouldBegin(GestureRecognizer& g) override;
  } innerDragRule_;
  std::shared_ptr<PinchGestureRecognizer> pinch_;
  double pinchStart_ = 1;
  ScrollViewDelegate* delegate_ = nullptr;
  Size contentSize_;
  EdgeInsets inset_;
  Point dragStart_;
  Point panStart_;  // where the finger went down, in this view
  double zoom_ = 1, minZoom_ = 1, maxZoom_ = 1;
  Size unzoomedContent_;
  bool paging_ = false;
  bool scrollEnabled_ = true;
  bool bounces_ = true;
  bool dragging_ = false;
};

}  // namespace platform::ui
