/*
 * Turns touches on the box into moves and resizes. A touch-down picks the nearest of nine
 * reference points and keeps its factors in anchor_; later moves resize the box when a factor is
 * non-zero, and drag it when the middle was nearest, where the factors are zero. touchStart_ is
 * the point that movement is measured from, in the superview's coordinates for a resize and in the
 * box's own for a drag. Boxes are made through create(), since the border view that layout and
 * touches rely on is made there.
 */
#include "whiteboard/MovingEditTextView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/ui/Graphics.h"

using platform::ui::Point;
using platform::ui::Rect;

namespace {

struct Reference {
  double fx, fy;  // position as fractions of width and height
  XwUserResizableViewAnchorPoint anchor;
};

// Tried in this order; a later one wins only when strictly nearer.
const Reference kReferences[] = {
    {0, 0, {1, 1, -1, 1}},  {1, 0, {0, 1, -1, -1}},  {1, 1, {0, 0, 1, -1}},
    {0, 1, {1, 0, 1, 1}},   {0.5, 0, {0, 1, -1, 0}}, {0.5, 1, {0, 0, 1, 0}},
    {0, 0.5, {1, 0, 0, 1}}, {1, 0.5, {0, 0, 0, -1}}, {0.5, 0.5, {0, 0, 0, 0}},
};

}  // namespace

// The grips are 10-point circles centred on the border line: with w = 100 they start at x = 0, 45
// and 90, so their centres are at 5, 50 and 95.
void XwGripViewBorderView::draw(platform::ui::GraphicsContext& g, const Rect& b) const {
  cairo_t* cr = g.cairo();
  double w = b.width(), h = b.height();
  cairo_rectangle(cr, 5, 5, w - 10, h - 10);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  const Point grips[] = {{0, 0},           {(w - 10) / 2, 0},      {w - 10, 0}, {w - 10, (h - 10) / 2},
                         {w - 10, h - 10}, {(w - 10) / 2, h - 10}, {0, h - 10}, {0, (h - 10) / 2}};
  for (const Point& p : grips) {
    // Clips add up in cairo, so without this save and restore the second grip would be clipped to
    // the first and vanish. Clipping also uses up the path, hence the second arc for the white
    // ring.
    cairo_save(cr);
    cairo_arc(cr, p.x + 5, p.y + 5, 5, 0, 2 * M_PI);
    cairo_clip(cr);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, p.y, 0, p.y + 10);
    cairo_pattern_add_color_stop_rgba(fill, 0, 0.4, 0.8, 1.0, 1.0);
    cairo_pattern_add_color_stop_rgba(fill, 1, 0, 0, 1.0, 1.0);
    cairo_set_source(cr, fill);
    cairo_paint(cr);
    cairo_pattern_destroy(fill);
    cairo_restore(cr);
    cairo_arc(cr, p.x + 5, p.y + 5, 4, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_stroke(cr);
  }
}

MovingEditTextView::MovingEditTextView(Rect frame) : View(frame) {}

std::shared_ptr<MovingEditTextView> MovingEditTextView::create(Rect frame) {
  auto box = std::make_shared<MovingEditTextView>(frame);
  box->border_ = std::make_shared<XwGripViewBorderView>(box->bounds().insetBy(5, 5));
  box->border_->setBackgroundColor(platform::ui::Color::clear());
  box->border_->setHidden(true);
  box->border_->setUserInteractionEnabled(false);
  box->addSubview(box->border_);
  return box;
}

void MovingEditTextView::setContentView(platform::ui::ViewPtr v) {
  if (content_) content_->removeFromSuperview();
  content_ = std::move(v);
  if (!content_) return;
  content_->setFrame(bounds().insetBy(10, 10));
  addSubview(content_);
  // The content was just added on top; the border goes back above it so that the grips stay
  // visible.
  bringSubviewToFront(border_.get());
}

void MovingEditTextView::setFrameAndLayout(const Rect& frame) {
  setFrame(frame);
  Rect inner = bounds().insetBy(10, 10);
  if (content_) {
    content_->setFrame(inner);
    if (imageContent_) {
      // Removal changes the list being walked, so the loop runs over a copy.
      for (const auto& sub : std::vector<platform::ui::ViewPtr>(content_->subviews())) sub->removeFromSuperview();
      auto picture = std::make_shared<platform::ui::ImageView>(Rect{5, 5, inner.width() - 10, inner.height() - 10});
      picture->setImage(imageContent_);
      picture->setContentMode(platform::ui::ContentMode::ScaleToFill);
      content_->addSubview(picture);
    }
  }
  border_->setFrame(bounds().insetBy(5, 5));
  border_->setNeedsDisplay();
}

void MovingEditTextView::touchesBegan(const platform::ui::Touch& t) {
  if (delegate) delegate->userResizableViewDidBeginEditing(*this);
  border_->setHidden(false);
  Point p = t.locationInView(this);
  double w = bounds().width(), h = bounds().height();
  double best = -1;
  for (const auto& r : kReferences) {
    double d = std::hypot(p.x - r.fx * w, p.y - r.fy * h);
    if (best < 0 || d < best) {
      best = d;
      anchor_ = r.anchor;
    }
  }
  // A resize may move the box's origin, so its points are taken in the superview; a drag uses the
  // box's own coordinates, which follow the finger.
  touchStart_ = isResizing() ? t.locationInView(superview()) : p;
}

void MovingEditTextView::touchesMoved(const platform::ui::Touch& t) {
  if (isResizing())
    resizeUsingTouchLocation(t.locationInView(superview()));
  else
    translateUsingTouchLocation(t.locationInView(this));
}

void MovingEditTextView::touchesEnded(const platform::ui::Touch&) {
  if (delegate) delegate->userResizableViewDidEndEditing(*this);
}

void MovingEditTextView::touchesCancelled(const platform::ui::Touch&) {
  if (delegate) delegate->userResizableViewDidEndEditing(*this);
}

void MovingEditTextView::resizeUsingTouchLocation(Point p) {
  if (movingModeOnly || !superview()) return;
  Rect container = superview()->bounds();
  if (preventsPositionOutsideSuperview) {
    p.x = std::clamp(p.x, 10.0, container.width() - 10);
    p.y = std::clamp(p.y, 10.0, container.height() - 10);
  }
  // A left grip has X = 1 and W = 1: a finger going from 50 to 40 gives deltaW = 10 and deltaX =
  // -10, so the right edge stays put.
  double deltaW = anchor_.adjustsW * (touchStart_.x - p.x);
  double deltaX = -anchor_.adjustsX * deltaW;
  double deltaH = anchor_.adjustsH * (p.y - touchStart_.y);
  double deltaY = -anchor_.adjustsY * deltaH;
  Rect old = frame();
  Rect f{old.x() + deltaX, old.y() + deltaY, old.width() + deltaW, old.height() + deltaH};
  // Too small a result drops the change on this axis: with the minimum of 48, a 50-wide box asked
  // to be 45 stays at 50.
  if (f.width() < minWidth) {
    f.size.width = old.width();
    f.origin.x = old.x();
  }
  if (f.height() < minHeight) {
    f.size.height = old.height();
    f.origin.y = old.y();
  }
  if (preventsPositionOutsideSuperview) {
    double bx = container.x(), by = container.y(), bw = container.width(), bh = container.height();
    if (f.x() < bx) {
      f.size.width = old.width() + (old.x() - bx);
      f.origin.x = bx;
    }
    if (f.x() + f.width() > bx + bw) f.size.width = bw - f.x();
    if (f.y() < by) {
      f.size.height = old.height() + (old.y() - by);
      f.origin.y = by;
    }
    if (f.y() + f.height() > by + bh) f.size.height = bh - f.y();
  }
  setFrameAndLayout(f);
  // The next move is measured from here, since the frame already contains this one.
  touchStart_ = p;
}

void MovingEditTextView::translateUsingTouchLocation(Point p) {
  Point c = center();
  Point n{c.x + p.x - touchStart_.x, c.y + p.y - touchStart_.y};
  if (preventsPositionOutsideSuperview && superview()) {
    currX = p.x;
    currY = p.y;
    platform::log::linef("currX = %f , currY = %f", currX, currY);
    Rect container = superview()->bounds();
    double hw = bounds().width() / 2, hh = bounds().height() / 2;
    // A 100-wide box in a 300-wide container keeps its centre between 50 and 250; if the box is
    // the wider, the outer max wins and its left edge sits at 0.
    n.x = std::max(std::min(n.x, container.width() - hw), hw);
    n.y = std::max(std::min(n.y, container.height() - hh), hh);
  }
  setCenter(n);
}
