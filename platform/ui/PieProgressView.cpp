/*
 * Paints a progress fraction with cairo as a filled pie inside an outlined disc. setProgress
 * stores the fraction and asks for a redraw, and draw reads it with the two colours. The start
 * animation touches only the view's transform, so progress can change while it runs.
 */
#include "platform/ui/PieProgressView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/Graphics.h"

namespace platform::ui {

PieProgressView::PieProgressView(Rect frame) : View(frame) {}

std::string PieProgressView::describe() const {
  char text[32];
  std::snprintf(text, sizeof text, "progress=%.2f", progress_);
  return text;
}

void PieProgressView::setProgress(double p) {
  // NaN becomes 0 first, because it fails both of clamp's comparisons and would pass straight
  // through.
  progress_ = std::clamp(std::isnan(p) ? 0.0 : p, 0.0, 1.0);
  setNeedsDisplay();
}

void PieProgressView::startAnimation() {
  ++startAnimations_;
  // Read before the shrink, so the animation ends at whatever transform the view already had.
  const AffineTransform resting = transform();
  setTransform(AffineTransform::scale(0.5, 0.5));
  View::animate(
      0.25, [this, resting] { setTransform(resting); }, {}, 0, "PieProgressStart");
}

void PieProgressView::userTap() {
  if (onTap) onTap(*this);
}

void PieProgressView::draw(GraphicsContext& g, const Rect& bounds) const {
  // The pie is a circle as large as the shorter side, centred, over a dim
  // ring, so a thin and a square overlay read the same.
  const double side = std::min(bounds.size.width, bounds.size.height);
  if (side <= 4) return;
  const double cx = bounds.origin.x + bounds.size.width / 2;
  const double cy = bounds.origin.y + bounds.size.height / 2;
  const double r = side / 2 - 2;
  cairo_t* cr = g.cairo();
  cairo_save(cr);
  cairo_set_source_rgba(cr, track_.r, track_.g, track_.b, track_.a);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, pie_.r, pie_.g, pie_.b, pie_.a);
  cairo_set_line_width(cr, 2);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  if (progress_ > 0) {
    // Twelve o'clock; cairo's angles grow clockwise with y downwards, so progress 0.25 ends at
    // angle 0, three o'clock.
    const double start = -M_PI / 2;
    cairo_move_to(cr, cx, cy);
    cairo_arc(cr, cx, cy, r - 3, start, start + 2 * M_PI * progress_);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace platform::ui
