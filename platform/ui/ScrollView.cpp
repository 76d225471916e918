#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Gestures.h"
#include "platform/ui/MainThread.h"

namespace platform::ui {

ScrollView::ScrollView(Rect frame) : View(frame) {
  setClipsToBounds(true);
  pan_ = std::make_shared<PanGestureRecognizer>();
  pan_->setCancelsTouchesInView(true);
  pan_->addTarget([this](GestureRecognizer&) { handlePan(); });
  addGestureRecognizer(pan_);
  pinch_ = std::make_shared<PinchGestureRecognizer>();
  pinch_->addTarget([this](GestureRecognizer& g) {
    auto& p = static_cast<PinchGestureRecognizer&>(g);
    if (maxZoom_ <= minZoom_) return;
    if (p.state() == GestureRecognizer::State::Began) pinchStart_ = zoom_;
    setZoomScale(pinchStart_ * p.scale);
  });
  addGestureRecognizer(pinch_);
}

ScrollView::~ScrollView() {
  pan_->removeAllTargets();
  pinch_->removeAllTargets();
}

std::string ScrollView::describe() const {
  return "offset=" + toString(contentOffset()) + " content=" + toString(contentSize_);
}

Point ScrollView::maximumContentOffset() const {
  return {std::max(-inset_.left, contentSize_.width + inset_.right - bounds().width()),
          std::max(-inset_.top, contentSize_.height + inset_.bottom - bounds().height())};
}

Point ScrollView::clamp(Point p) const {
  Point m = maximumContentOffset();
  return {std::clamp(p.x, -inset_.left, m.x), std::clamp(p.y, -inset_.top, m.y)};
}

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
  contentOffsetChanged();
  if (delegate_) delegate_->scrollViewDidScroll(*this);
  if (animated) {
    auto keep = shared_from_this();
    View::animate(
        0.3, nullptr,
        [this, keep](bool) {
          if (delegate_) delegate_->scrollViewDidEndScrollingAnimation(*this);
        },
        0, "scroll");
  }
}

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

void ScrollView::setScrollEnabled(bool e) {
  scrollEnabled_ = e;
  pan_->setEnabled(e);
}

void ScrollView::shiftContentOffset(double dy) {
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
    Point t = pan_->translationInView(nullptr);
    Point p{dragStart_.x - t.x, dragStart_.y - t.y};
    if (contentSize_.width <= bounds().width()) p.x = dragStart_.x;
    if (contentSize_.height <= bounds().height()) p.y = dragStart_.y;
    setContentOffset(bounces_ ? p : clamp(p));
    return;
  }
  if (s == S::Ended || s == S::Cancelled) {
    dragging_ = false;
    if (s == S::Ended && panEndedAsSwipe(panStart_, pan_->translationInView(this))) {
      setContentOffset(clamp(dragStart_));
      if (delegate_) delegate_->scrollViewDidEndDragging(*this, false);
      return;
    }
    Point target = clamp(contentOffset());
    if (paging_) {
      double w = std::max(1.0, bounds().width()), h = std::max(1.0, bounds().height());
      Point t = pan_->translationInView(nullptr);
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
      setContentOffset(target);
      if (delegate_) delegate_->scrollViewDidEndDecelerating(*this);
    }
  }
}

void ScrollView::setZoomScale(double s, bool) {
  s = std::clamp(s, minZoom_, std::max(minZoom_, maxZoom_));
  View* v = delegate_ ? delegate_->viewForZooming(*this) : nullptr;
  if (!v) return;
  if (zoom_ == 1 && unzoomedContent_ == Size{}) unzoomedContent_ = v->bounds().size;
  zoom_ = s;
  Size b = v->bounds().size;
  v->setTransform(AffineTransform::scale(s, s));
  // Keep the zoomed view's top-left at the content origin.
  v->setCenter({b.width * s / 2, b.height * s / 2});
  contentSize_ = {b.width * s, b.height * s};
  setContentOffset(clamp(contentOffset()));
  if (delegate_) delegate_->scrollViewDidZoom(*this);
  if (delegate_) delegate_->scrollViewDidEndZooming(*this, v, s);
}

void ScrollView::zoomToRect(const Rect& r, bool animated) {
  if (r.isEmpty()) return;
  double s = std::min(bounds().width() / r.width(), bounds().height() / r.height());
  setZoomScale(s, animated);
  setContentOffset(clamp({r.x() * zoom_, r.y() * zoom_}), animated);
}

}  // namespace platform::ui
