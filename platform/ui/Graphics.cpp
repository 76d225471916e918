/*
 * Draws rectangles, ellipses, lines, text and pictures on a borrowed cairo context. The shapes
 * share one pattern: add a path, set the colour, then fill or stroke, which uses up the path. Text
 * is laid out by pango under a shared lock, measured, optionally added to the text report, and
 * shown clipped to its box. A picture placed by content mode is first turned into a target
 * rectangle, then handed to the stretching drawImage, which applies orientation and caps. Steps
 * that change the transform or clip for one drawing are wrapped in cairo_save and cairo_restore,
 * so later drawing is unaffected.
 */
#include "platform/ui/Graphics.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/ImageData.h"
#include "platform/ui/TextEngine.h"

namespace platform::ui {

static void source(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void GraphicsContext::save() { cairo_save(cr_); }
void GraphicsContext::restore() { cairo_restore(cr_); }
void GraphicsContext::translate(double x, double y) { cairo_translate(cr_, x, y); }

// Adds the path and leaves it pending for the caller to fill, stroke or clip with. The radius is
// held to half the shorter side so opposite corners cannot overlap: a 40 by 10 box asked for
// radius 8 gets min(8, 20, 5) = 5.
void GraphicsContext::roundedPath(const Rect& r0, double radius) {
  Rect r = r0.standardized();
  radius = std::min({radius, r.width() / 2, r.height() / 2});
  if (radius <= 0) {
    cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height());
    return;
  }
  // Without a new sub-path, cairo would join the first arc to any current point with a stray line.
  // The arcs run clockwise from the top right corner, and cairo_arc itself adds the straight sides
  // between them.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr_, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr_, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr_, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr_);
}

// A cairo clip intersects with the one in force, so the area can shrink but not grow again until a
// restore() brings back the clip of the matching save().
void GraphicsContext::clip(const Rect& r, double cornerRadius) {
  roundedPath(r, cornerRadius);
  cairo_clip(cr_);
}

void GraphicsContext::fillRect(const Rect& r, const Color& c) { fillRoundedRect(r, 0, c); }

void GraphicsContext::strokeRect(const Rect& r, const Color& c, double width) { strokeRoundedRect(r, 0, c, width); }

void GraphicsContext::fillRoundedRect(const Rect& r, double radius, const Color& c) {
  // Returns before the path is added, since a path left unpainted would join the next shape.
  if (c.isClear()) return;
  roundedPath(r, radius);
  source(cr_, c);
  cairo_fill(cr_);
}

void GraphicsContext::strokeRoundedRect(const Rect& r, double radius, const Color& c, double width) {
  if (c.isClear() || width <= 0) return;
  // cairo centres the pen on the path, so the path moves in by half the width to keep the stroke
  // inside `r`. With width 4 and radius 10 the path is inset by 2 with radius 8, and the outer
  // edge again has radius 10.
  roundedPath(r.insetBy(width / 2, width / 2), std::max(0.0, radius - width / 2));
  source(cr_, c);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

// Builds a unit circle under a scaled transform. The path survives cairo_restore, but the scale
// does not, so strokeEllipse gets a pen of even width all round.
static void ellipsePath(cairo_t* cr, const Rect& r) {
  cairo_save(cr);
  cairo_translate(cr, r.midX(), r.midY());
  // A zero scale would make the matrix singular and put the context in an error state, which stops
  // all further drawing; the tiny floor keeps a flat ellipse harmless.
  cairo_scale(cr, std::max(1e-6, r.width() / 2), std::max(1e-6, r.height() / 2));
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

void GraphicsContext::fillEllipse(const Rect& r, const Color& c) {
  ellipsePath(cr_, r);
  source(cr_, c);
  cairo_fill(cr_);
}

void GraphicsContext::strokeEllipse(const Rect& r, const Color& c, double width) {
  ellipsePath(cr_, r);
  source(cr_, c);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

void GraphicsContext::line(Point a, Point b, const Color& c, double width) {
  cairo_move_to(cr_, a.x, a.y);
  cairo_line_to(cr_, b.x, b.y);
  source(cr_, c);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

void GraphicsContext::drawText(const std::string& text, const Rect& r, const Font& font, const Color& color,
                               TextAlignment align, LineBreakMode mode, int maxLines, bool centerVertically,
                               const std::vector<TextRun>& runs) {
  // Nothing is drawn or reported for these inputs.
  if (text.empty() || color.isClear() || r.width() <= 0) return;
  // Held until the method returns, so layout, measuring, reporting and showing all happen under
  // the one lock.
  std::lock_guard<std::mutex> lock(detail::textMutex());
  PangoLayout* l = detail::makeLayout(text, font, r.width(), mode, maxLines);
  if (!runs.empty()) {
    PangoAttrList* attributes = pango_attr_list_new();
    // Pango colours have 16 bits a channel: 0.5 becomes 32768, and values outside 0 to 1 are
    // clamped first.
    auto channel = [](double v) { return guint16(std::clamp(v, 0.0, 1.0) * 65535 + 0.5); };
    for (const TextRun& run : runs) {
      if (run.start >= text.size() || run.length == 0) continue;
      // Runs are cut at the end of the text: start 7 and length 9 in a 10-byte text end at 10.
      // Those that begin past the end were skipped above.
      guint end = guint(std::min(text.size(), run.start + run.length));
      PangoAttribute* colour = pango_attr_foreground_new(channel(run.color.r), channel(run.color.g), channel(run.color.b));
      // A new attribute covers the whole text until its byte range is set. Inserting it hands
      // ownership to the list, so it is not freed here.
      colour->start_index = guint(run.start);
      colour->end_index = end;
      pango_attr_list_insert(attributes, colour);
      if (run.underline) {
        PangoAttribute* line = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        line->start_index = guint(run.start);
        line->end_index = end;
        pango_attr_list_insert(attributes, line);
      }
    }
    pango_layout_set_attributes(l, attributes);
    // The layout holds its own reference to the list.
    pango_attr_list_unref(attributes);
  }
  PangoAlignment side = align == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                        : align == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                        : PANGO_ALIGN_LEFT;
  // Left and right name the sides of the box, as on the tablet, whatever the
  // script; pango swaps them for a paragraph it reads right to left (Arabic,
  // Hebrew), so swap them back. Natural keeps pango's choice.
  if (align != TextAlignment::Center && align != TextAlignment::Natural) {
    // Right-aligned Arabic, for example, becomes PANGO_ALIGN_LEFT here, which pango then places on
    // the right. Justified text comes through here too, with Left as its side.
    PangoLayoutLine* first = pango_layout_get_line_readonly(l, 0);
    if (first && first->resolved_dir == PANGO_DIRECTION_RTL)
      side = side == PANGO_ALIGN_LEFT ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  }
  pango_layout_set_alignment(l, side);
  if (align == TextAlignment::Justified) pango_layout_set_justify(l, TRUE);
  Size s = detail::layoutSize(l, maxLines);
  double y = r.y();
  // A 16-point text in a 40-point box at y 10 starts at 10 + 24 / 2 = 22. A text taller than its
  // box starts at the top, so its first line stays visible.
  if (centerVertically && s.height < r.height()) y += (r.height() - s.height) / 2;
  if (report_) report(l, r, y, font.size);
  cairo_save(cr_);
  cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height());
  cairo_clip(cr_);
  cairo_move_to(cr_, r.x(), y);
  // This is the colour of text outside the runs; their foreground attributes override it.
  source(cr_, color);
  pango_cairo_show_layout(cr_, l);
  cairo_restore(cr_);
  g_object_unref(l);
}

// Ink extents come in pango units relative to the layout's origin, so they are divided by
// PANGO_SCALE (1024) and moved by the box's left edge and `top`. 2048 units in a box at x 10 give
// 12. The method adds to the record, so several texts of one view end up in one report.
void GraphicsContext::report(PangoLayout* l, const Rect& box, double top, double size) {
  PangoRectangle inkUnits;
  pango_layout_get_extents(l, &inkUnits, nullptr);
  Rect ink(box.x() + double(inkUnits.x) / PANGO_SCALE, top + double(inkUnits.y) / PANGO_SCALE,
           double(inkUnits.width) / PANGO_SCALE, double(inkUnits.height) / PANGO_SCALE);
  // Antialiasing spills a fraction of a point past a text that fits.
  constexpr double kSpill = 1;
  bool past = !ink.isEmpty() && (ink.minX() < box.minX() - kSpill || ink.maxX() > box.maxX() + kSpill ||
                                 ink.minY() < box.minY() - kSpill || ink.maxY() > box.maxY() + kSpill);
  TextDrawn& d = *report_;
  // Zero stands for no text yet and must not win the minimum: sizes 14 and then 11 leave 14, then
  // 11.
  d.smallestSize = d.smallestSize > 0 ? std::min(d.smallestSize, size) : size;
  d.cut = d.cut || past || pango_layout_is_ellipsized(l);
  d.missingGlyphs += pango_layout_get_unknown_glyphs_count(l);
  if (!ink.isEmpty()) d.ink = d.ink.isEmpty() ? ink : d.ink.unionWith(ink);
}

void GraphicsContext::drawImage(const Image& image, const Rect& r, double alpha) {
  if (!image.pixels() || r.isEmpty()) return;
  const auto& px = *image.pixels();
  // The surface borrows the image's pixels without copying them, so it is destroyed before this
  // method returns.
  cairo_surface_t* s = detail::surfaceOf(px);
  Size sz = image.size();
  const EdgeInsets& cap = image.capInsets();
  // Draws one source rectangle, in the picture's points, stretched into one target rectangle.
  // Cairo applies the transforms last to first: pixels to points, source corner to the origin,
  // stretch, move to the target. With sx 10, sw 20, dx 5 and dw 60, source x 15 lands at (15 - 10)
  // * 3 + 5 = 20. The whole picture is painted each time; the clip keeps the wanted part.
  auto piece = [&](double sx, double sy, double sw, double sh, double dx, double dy, double dw, double dh) {
    // Skips the strips of zero caps and the middle when the caps fill the target, and keeps the
    // divisions below off zero.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, dx, dy, dw, dh);
    cairo_clip(cr_);
    cairo_translate(cr_, dx, dy);
    cairo_scale(cr_, dw / sw, dh / sh);
    cairo_translate(cr_, -sx, -sy);
    cairo_scale(cr_, 1 / image.scale(), 1 / image.scale());
    cairo_set_source_surface(cr_, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr_, alpha);
    cairo_restore(cr_);
  };
  cairo_save(cr_);
  Image::Orientation o = image.orientation();
  Rect dst = r;
  if (o != Image::Orientation::Up) {
    // Draw the stored pixels turned into place.
    // A mirrored orientation is the plain one's turn of the pixels mirrored
    // left to right first (DownMirrored: upside down, as a reflection).
    cairo_translate(cr_, r.midX(), r.midY());
    const bool mirrored = o == Image::Orientation::UpMirrored || o == Image::Orientation::DownMirrored ||
                          o == Image::Orientation::LeftMirrored || o == Image::Orientation::RightMirrored;
    double angle = o == Image::Orientation::Down || o == Image::Orientation::DownMirrored     ? M_PI
                   : o == Image::Orientation::Left || o == Image::Orientation::LeftMirrored   ? -M_PI / 2
                   : o == Image::Orientation::Right || o == Image::Orientation::RightMirrored ? M_PI / 2
                                                                                             : 0;
    cairo_rotate(cr_, angle);
    if (mirrored) cairo_scale(cr_, -1, 1);
    bool turned = o == Image::Orientation::Left || o == Image::Orientation::Right ||
                  o == Image::Orientation::LeftMirrored || o == Image::Orientation::RightMirrored;
    // A quarter turn swaps the sides, so the box is described in the turned axes, centred on the
    // origin. A 200 by 100 target becomes (-50, -100, 100, 200). The source size likewise goes
    // back to the stored pixels' axes, because size() has already swapped them.
    double w = turned ? r.height() : r.width(), h = turned ? r.width() : r.height();
    dst = Rect(-w / 2, -h / 2, w, h);
    sz = {px.width / image.scale(), px.height / image.scale()};
  }
  bool capped = cap.left > 0 || cap.right > 0 || cap.top > 0 || cap.bottom > 0;
  if (!capped) {
    piece(0, 0, sz.width, sz.height, dst.x(), dst.y(), dst.width(), dst.height());
  } else {
    // Three columns by three rows, cut at the caps. A picture 30 wide with side caps of 10, drawn
    // 100 wide at x 0, is cut at 0, 10, 20, 30 and placed at 0, 10, 90, 100: the ends keep their
    // width and the middle stretches from 10 to 80.
    double sxs[4] = {0, cap.left, sz.width - cap.right, sz.width};
    double sys[4] = {0, cap.top, sz.height - cap.bottom, sz.height};
    double dxs[4] = {dst.x(), dst.x() + cap.left, dst.maxX() - cap.right, dst.maxX()};
    double dys[4] = {dst.y(), dst.y() + cap.top, dst.maxY() - cap.bottom, dst.maxY()};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        piece(sxs[i], sys[j], sxs[i + 1] - sxs[i], sys[j + 1] - sys[j], dxs[i], dys[j], dxs[i + 1] - dxs[i],
              dys[j + 1] - dys[j]);
  }
  cairo_restore(cr_);
  cairo_surface_destroy(s);
}

void GraphicsContext::drawImage(const Image& image, const Rect& b, ContentMode mode, double alpha) {
  Size s = image.size();
  if (s.width <= 0 || s.height <= 0) return;
  Rect r = b;
  switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
      break;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      // A 200 by 100 picture in a 100 by 100 box fits with k 0.5 as 100 by 50, or fills with k 1
      // as 200 by 100. The filling one runs 50 past each side, and nothing here clips it.
      double k = mode == ContentMode::ScaleAspectFit ? std::min(b.width() / s.width, b.height() / s.height)
                                                     : std::max(b.width() / s.width, b.height() / s.height);
      double w = s.width * k, h = s.height * k;
      r = Rect(b.midX() - w / 2, b.midY() - h / 2, w, h);
      break;
    }
    default: {
      // The remaining modes keep the picture's own size. It starts centred, and each edge named by
      // the mode replaces one coordinate: 30 by 20 at BottomRight of a 100 by 100 box at the
      // origin lands at (70, 80).
      double x = b.midX() - s.width / 2, y = b.midY() - s.height / 2;
      if (mode == ContentMode::Left || mode == ContentMode::TopLeft || mode == ContentMode::BottomLeft) x = b.x();
      if (mode == ContentMode::Right || mode == ContentMode::TopRight || mode == ContentMode::BottomRight)
        x = b.maxX() - s.width;
      if (mode == ContentMode::Top || mode == ContentMode::TopLeft || mode == ContentMode::TopRight) y = b.y();
      if (mode == ContentMode::Bottom || mode == ContentMode::BottomLeft || mode == ContentMode::BottomRight)
        y = b.maxY() - s.height;
      r = Rect(x, y, s.width, s.height);
    }
  }
  drawImage(image, r, alpha);
}

}  // namespace platform::ui
