/*
 * Paints a page's mirror image with cairo. The setters store state and ask for a redraw; draw()
 * composes the mirrored page in a group, then masks it over the fade colour.
 */
#include "whiteboard/PageReflection.h"

#include <cairo.h>

#include "platform/ui/Graphics.h"

using platform::ui::Color;
using platform::ui::GraphicsContext;
using platform::ui::Rect;

PageReflection::PageReflection(Rect frame, double pageHeight) : View(frame), pageHeight_(pageHeight) {
  setUserInteractionEnabled(false);
}

void PageReflection::setPage(platform::ui::ImagePtr picture, Color paper) {
  picture_ = std::move(picture);
  paper_ = paper;
  setNeedsDisplay();
}

void PageReflection::setFadeColor(Color c) {
  fade_ = c;
  setNeedsDisplay();
}

void PageReflection::draw(GraphicsContext& g, const Rect& b) const {
  g.fillRect(b, fade_);
  if (pageHeight_ <= 0 || b.isEmpty()) return;
  cairo_t* cr = g.cairo();
  cairo_save(cr);
  cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
  cairo_clip(cr);
  // Paper and picture are joined at full opacity first, so the mask fades them as one.
  cairo_push_group(cr);
  // The page upside down, its bottom edge along the reflection's top.
  cairo_translate(cr, b.x(), b.y());
  cairo_scale(cr, 1, -1);
  GraphicsContext flipped(cr);
  // With y negated, the page's bottom edge (0) lands on the frame's top.
  const Rect page(0, -pageHeight_, b.width(), pageHeight_);
  flipped.fillRect(page, paper_);
  if (picture_) flipped.drawImage(*picture_, page);
  cairo_pop_group_to_source(cr);
  // Popping the group undid the flip, so the gradient uses the view's own coordinates.
  cairo_pattern_t* fade = cairo_pattern_create_linear(0, b.y(), 0, b.maxY());
  cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, kStartAlpha);
  cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0);
  cairo_mask(cr, fade);
  cairo_pattern_destroy(fade);
  cairo_restore(cr);
}
