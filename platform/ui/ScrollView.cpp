/*
 * Scrolls by moving the origin of the view's own bounds, so the content offset and the bounds
 * origin are one value. Finger drags come in through the pan recogniser, while the wheel and the
 * keys compute a target and replay the delegate calls of a drag. Both end in setContentOffset,
 * which moves the bounds, lets the subclass react and then tells the delegate. Zooming scales a
 * view the delegate names and resizes the content to match.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Gestures.h"
#include "platform/ui/Input.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/MainThread.h"

namespace platform::ui {

ScrollView::ScrollView(Rect frame) : View(frame) {
  setClipsToBounds(true);
  pan_ = std::make_shared<PanGestureRecognizer>();
  pan_->setCancelsTouchesInView(true);
  pan_->addTarget([this](GestureRecognizer&) { handlePan(); });
  innerDragRule_.owner = this;
  pan_->setDelegate(&innerDragRule_);
  addGestureRecognizer(pan_);
  pinch_ = std::make_shared<PinchGestureRecognizer>();
  pinch_->addTarget([this](GestureRecognizer& g) {
    auto& p = static_cast<PinchGestureRecognizer&>(g);
    if (maxZoom_ <= minZoom_) return;
    // The pinch's scale counts from the start of the gesture, so it multiplies the zoom held then:
    // from zoom 2, a scale of 1.5 gives 3.
    if (p.state() == GestureRecognizer::State::Began) pinchStart_ = zoom_;
    setZoomScale(pinchStart_ * p.scale);
  });
  addGestureRecognizer(pinch_);
}

// The targets hold a bare pointer to this view, and the recognisers are shared and may outlive it.
ScrollView::~ScrollView() {
  pan_->removeAllTargets();
  pinch_->removeAllTargets();
}

// The longer axis of the drag decides, a tie counting as vertical. Content 300 wide in bounds 320
// wide leaves a sideways drag to others.
bool ScrollView::takesDrag(Point, Point t) const {
  if (!scrollEnabled_ || !isUserInteractionEnabled()) return false;
  if (std::fabs(t.x) > std::fabs(t.y)) return contentSize_.width > bounds().width();
  return contentSize_.height > bounds().height();
}

// Climbs from the touched view to this one, asking each scroll view on the way. The finger has
// already moved, so its starting point is its present place less the translation.
bool ScrollView::InnerDragRule::gestureRecognizerShouldBegin(GestureRecognizer& g) {
  Point t = owner->pan_->translationInView(nullptr);
  for (View* v = g.touchedView(); v && v != owner; v = v->superview()) {
    auto* inner = dynamic_cast<ScrollView*>(v);
    if (!inner) continue;
    Point at = g.locationInView(inner);
    if (inner->takesDrag({at.x - t.x, at.y - t.y}, t)) return false;
  }
  return true;
}

std::string ScrollView::describe() const {
  return "offset=" + toString(contentOffset()) + " content=" + toString(contentSize_);
}

// Never below the smallest offset, as std::clamp needs its bounds in order. With a top inset of
// 20, content 300 high in bounds 480 high gives max(-20, -180) = -20, so the content can only rest
// there.
Point ScrollView::maximumContentOffset() const {
  return {std::max(-inset_.left, contentSize_.width + inset_.right - bounds().width()),
          std::max(-inset_.top, contentSize_.height + inset_.bottom - bounds().height())};
}

Point ScrollView::clamp(Point p) const {
  Point m = maximumContentOffset();
  return {std::clamp(p.x, -inset_.left, m.x), std::clamp(p.y, -inset_.top, m.y)};
}

// Takes the offset as given; callers that need it in range clamp first. The bounds change at once
// even when animated, and the animation's completion only brings the delegate's end call. That
// call comes even when the offset is already right, though didScroll does not.
void ScrollView::setContentOffset(Point p, bool animated) {
  UI_MAIN_THREAD();
  Rect b = bounds();
  if (b.origin == p) {
    if (animated && delegate_) {
      auto keep = shared_from_this();
      View::animate(
          0.3, nullptr,
          [this, keep](bool) {
            if (delegate_) delegate_->scrollViewDidEndScrollingAnimation(*this);
          },
          0, "scroll");
    }
    return;
  }
  b.origin = p;
  setBounds(b);
  // Before the delegate, so that it finds the subclass already adjusted to the new offset.
  contentOffsetChanged();
  if (delegate_) delegate_->scrollViewDidScroll(*this);
  if (animated) {
    // Holds the view until the completion has run.
    auto keep = shared_from_this();
    View::animate(
        0.3, nullptr,
        [this, keep](bool) {
          if (delegate_) delegate_->scrollViewDidEndScrollingAnimation(*this);
        },
        0, "scroll");
  }
}

// Moves no further than needed: at offset 0 in bounds 480 high, a rectangle from 500 to 540 gives
// 540 - 480 = 60.
void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
  Point o = contentOffset();
  Size s = bounds().size;
  if (r.minX() < o.x)
    o.x = r.minX();
  else if (r.maxX() > o.x + s.width)
    o.x = r.maxX() - s.width;
  if (r.minY() < o.y)
    o.y = r.minY();
  else if (r.maxY() > o.y + s.height)
    o.y = r.maxY() - s.height;
  setContentOffset(clamp(o), animated);
}

// Stops finger drags only; the wheel and keys check the flag themselves, and setContentOffset
// still works.
void ScrollView::setScrollEnabled(bool e) {
  scrollEnabled_ = e;
  pan_->setEnabled(e);
}

void ScrollView::shiftContentOffset(double dy) {
  // handlePan works from the drag's start, so without this the next finger movement would undo the
  // shift.
  if (dragging_) dragStart_.y += dy;
  setContentOffset({contentOffset().x, contentOffset().y + dy});
}

void ScrollView::handlePan() {
  using S = GestureRecognizer::State;
  S s = pan_->state();
  if (s == S::Began) {
    dragging_ = true;
    dragStart_ = contentOffset();
    // Where the finger started: the pan only reports once it has moved.
    Point at = pan_->locationInView(this), moved = pan_->translationInView(this);
    panStart_ = {at.x - moved.x, at.y - moved.y};
    if (keyboardDismissMode != KeyboardDismissMode::None)
      if (auto* r = currentFirstResponder()) r->resignFirstResponder();
    if (delegate_) delegate_->scrollViewWillBeginDragging(*this);
  }
  if (s == S::Began || s == S::Changed) {
    // The whole translation is taken from the starting offset, not added step by step: from 100, a
    // finger 30 points up gives 130.
    Point t = pan_->translationInView(nullptr);
    Point p{dragStart_.x - t.x, dragStart_.y - t.y};
    if (contentSize_.width <= bounds().width()) p.x = dragStart_.x;
    if (contentSize_.height <= bounds().height()) p.y = dragStart_.y;
    setContentOffset(bounces_ ? p : clamp(p));
    return;
  }
  if (s == S::Ended || s == S::Cancelled) {
    dragging_ = false;
    // The subclass took the drag as its own, so the content returns to where it began. A cancelled
    // drag is never offered.
    if (s == S::Ended && panEndedAsSwipe(panStart_, pan_->translationInView(this))) {
      setContentOffset(clamp(dragStart_));
      if (delegate_) delegate_->scrollViewDidEndDragging(*this, false);
      return;
    }
    // Brings back content that was pulled past its ends while bouncing.
    Point target = clamp(contentOffset());
    if (paging_) {
      double w = std::max(1.0, bounds().width()), h = std::max(1.0, bounds().height());
      Point t = pan_->translationInView(nullptr);
      // Turns at most one page from the one where the drag began, and only past a tenth of a page.
      // With pages of 320 and a start at 320, a drag of -40 goes to 640, while -20 settles back on
      // 320.
      auto snap = [](double start, double delta, double page) {
        double from = std::round(start / page);
        if (std::fabs(delta) > page * 0.1) return (from + (delta < 0 ? 1 : -1)) * page;
        return from * page;
      };
      target = clamp({snap(dragStart_.x, t.x, w), snap(dragStart_.y, t.y, h)});
    }
    bool moves = target != contentOffset();
    if (delegate_) delegate_->scrollViewDidEndDragging(*this, moves);
    if (moves) {
      if (delegate_) delegate_->scrollViewWillBeginDecelerating(*this);
      // Settling is a single jump between the two decelerating calls.
      setContentOffset(target);
      if (delegate_) delegate_->scrollViewDidEndDecelerating(*this);
    }
  }
}

// False means the offset was already there, and the delegate hears nothing.
bool ScrollView::movePersonally(Point to) {
  to = clamp(to);
  if (to == contentOffset()) return false;
  // A delegate call may drop the last other reference to this view.
  auto keep = shared_from_this();
  if (delegate_) delegate_->scrollViewWillBeginDragging(*this);
  if (!paging_) {
    setContentOffset(to);
    if (delegate_) delegate_->scrollViewDidEndDragging(*this, false);
    return true;
  }
  if (delegate_) delegate_->scrollViewDidEndDragging(*this, true);
  if (delegate_) delegate_->scrollViewWillBeginDecelerating(*this);
  setContentOffset(to);
  if (delegate_) delegate_->scrollViewDidEndDecelerating(*this);
  return true;
}

bool ScrollView::moveBy(double notchesRight, double notchesDown) {
  if (!scrollEnabled_) return false;
  Point from = contentOffset(), max = maximumContentOffset();
  // There is room on an axis when its largest offset lies beyond its smallest.
  bool across = max.x > -inset_.left, down = max.y > -inset_.top;
  // Content that only moves across takes a wheel's turn across.
  if (across && !down && notchesRight == 0) std::swap(notchesRight, notchesDown);
  if (paging_) {
    double w = std::max(1.0, bounds().width()), h = std::max(1.0, bounds().height());
    // One page per call, however many notches: at 700 with pages of 480, round(1.46) + 1 = 2 gives
    // 960. An axis without notches keeps its offset.
    auto page = [](double at, double notches, double size) {
      if (notches == 0) return at;
      return (std::round(at / size) + (notches > 0 ? 1 : -1)) * size;
    };
    return movePersonally({page(from.x, notchesRight, w), page(from.y, notchesDown, h)});
  }
  return movePersonally(
      {from.x + notchesRight * InputRouter::kWheelStep, from.y + notchesDown * InputRouter::kWheelStep});
}

bool ScrollView::wheel(Point, double notchesRight, double notchesDown) { return moveBy(notchesRight, notchesDown); }

bool ScrollView::keyDown(const KeyPress& k) {
  if (!scrollEnabled_) return false;
  Point from = contentOffset(), max = maximumContentOffset();
  // Leaves one wheel step of the old screen in view, and moves by at least that step in low
  // bounds.
  double screenful = std::max(InputRouter::kWheelStep, bounds().height() - InputRouter::kWheelStep);
  // A wheel turned down moves content that only moves across; Up and Down
  // keep their directions.
  const bool down = max.y > -inset_.top;
  switch (k.key) {
    case Key::Up:
      return down && moveBy(0, -1);
    case Key::Down:
      return down && moveBy(0, 1);
    case Key::Left:
      return moveBy(-1, 0);
    case Key::Right:
      return moveBy(1, 0);
    case Key::Space:
      // A space is typed while a field is being typed into.
      if (dynamic_cast<EditableText*>(currentFirstResponder())) return false;
      [[fallthrough]];
    case Key::PageUp:
    case Key::PageDown: {
      bool up = k.key == Key::PageUp || (k.key == Key::Space && k.shift());
      if (paging_) return moveBy(0, up ? -1 : 1);
      return movePersonally({from.x, from.y + (up ? -screenful : screenful)});
    }
    case Key::Home:
      return movePersonally({from.x, -inset_.top});
    case Key::End:
      return movePersonally({from.x, max.y});
    default:
      return false;
  }
}

// Without a zooming view from the delegate nothing changes, not even the stored scale. A maximum
// set below the minimum counts as the minimum.
void ScrollView::setZoomScale(double s, bool) {
  s = std::clamp(s, minZoom_, std::max(minZoom_, maxZoom_));
  View* v = delegate_ ? delegate_->viewForZooming(*this) : nullptr;
  if (!v) return;
  if (zoom_ == 1 && unzoomedContent_ == Size{}) unzoomedContent_ = v->bounds().size;
  zoom_ = s;
  // The bounds do not include the transform, so each scale applies to the unscaled size: 200 by
  // 100 at 2 makes content of 400 by 200, whatever the zoom before.
  Size b = v->bounds().size;
  v->setTransform(AffineTransform::scale(s, s));
  // Keep the zoomed view's top-left at the content origin.
  v->setCenter({b.width * s / 2, b.height * s / 2});
  contentSize_ = {b.width * s, b.height * s};
  // Zooming out shrinks the range, which can leave the old offset outside it.
  setContentOffset(clamp(contentOffset()));
  if (delegate_) delegate_->scrollViewDidZoom(*this);
  if (delegate_) delegate_->scrollViewDidEndZooming(*this, v, s);
}

void ScrollView::zoomToRect(const Rect& r, bool animated) {
  if (r.isEmpty()) return;
  // The smaller ratio keeps the whole rectangle in view: 100 by 50 in bounds of 320 by 480 gives
  // min(3.2, 9.6) = 3.2.
  double s = std::min(bounds().width() / r.width(), bounds().height() / r.height());
  setZoomScale(s, animated);
  // Uses the stored zoom rather than s, as the zoom limits may have changed it.
  setContentOffset(clamp({r.x() * zoom_, r.y() * zoom_}), animated);
}

}  // namespace platform::ui
