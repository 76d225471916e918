// How the drawing pad paints: its elements, pictures and texts on cairo,
// the selection outline and the blinking mark; and the page taken as a picture
// to be saved.
#include "whiteboard/DrawingPad.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "whiteboard/WhiteboardLimits.h"

using platform::ui::Point;
using platform::ui::Rect;

namespace {

void setColor(cairo_t* cr, const platform::ui::Color& c, double alpha) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// The platform's shadow of offset (-2, -2) and blur 3, drawn as a soft copy.
void strokeShadow(cairo_t* cr, const WBPath& path, double width) {
  cairo_save(cr);
  cairo_translate(cr, -2, -2);
  wbpath::append(cr, path);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.33);
  cairo_set_line_width(cr, width + 3);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace

// --- Painting -----------------------------------------------------------------------

void DrawingPad::drawPicture(platform::ui::GraphicsContext& g, const std::shared_ptr<PathCell>& cell) const {
  cairo_t* cr = g.cairo();
  // The picture's size on the device (the screen's scale included).
  double w = cell->imageFrame.width(), h = cell->imageFrame.height();
  cairo_user_to_device_distance(cr, &w, &h);
  if (auto image = pictures_->picture(cell, {std::fabs(w), std::fabs(h)})) {
    g.drawImage(*image, cell->imageFrame);
  } else if (!pictures_->failed(cell.get())) {
    // Its place, until the picture is decoded.
    g.fillRect(cell->imageFrame, platform::ui::Color::rgb(0.86, 0.87, 0.89));
    g.strokeRect(cell->imageFrame, platform::ui::Color::rgb(0.7, 0.72, 0.75), 1);
  }
}

void DrawingPad::draw(platform::ui::GraphicsContext& g, const Rect& /*bounds*/) const {
  cairo_t* cr = g.cairo();
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  // The elements go into a layer of their own, so that an eraser stroke
  // clears the canvas only and uncovers the page picture beneath.
  cairo_push_group(cr);
  pictures_->beginPass();
  int n = trackPath_ ? static_cast<int>(trackPath_->size()) : 0;
  int shown = drawIndex_ < 0 ? n : std::min(drawIndex_, n);
  for (int i = 0; i < shown; ++i) {
    const PathCell& cell = *(*trackPath_)[i];
    platform::ui::Color color = cell.mPathColor ? cell.mPathColor->toColor() : platform::ui::Color::rgb(1, 0, 0);
    if (cell.isImage) {
      if (!cell.isBackGround && cell.image) drawPicture(g, (*trackPath_)[i]);
      continue;
    }
    if (cell.isText) {
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      auto font = platform::ui::Font::named(cell.textFont > 0 ? "Courier" : "Arial", cell.textSize);
      auto size = platform::ui::measureText(cell.mText, font);
      platform::ui::Color fill = color;
      fill.a = 1;
      g.drawText(cell.mText, {cell.textX, cell.textY, size.width + 10, size.height + 15}, font, fill,
                 platform::ui::TextAlignment::Left, platform::ui::LineBreakMode::WordWrap, 0, false);
      continue;
    }
    if (!cell.mPath) continue;
    cairo_save(cr);
    cairo_set_operator(cr, cell.isClearPath ? CAIRO_OPERATOR_CLEAR : CAIRO_OPERATOR_OVER);
    double width = cell.mLineWidth;
    double alpha = color.a;
    if (cell.mLineMode == wb::kTranslucent) {
      width += 2;
      alpha = 0.2;
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    bool shadow = cell.mLineMode == wb::kShadowed && !cell.isClearPath;
    if (shadow) strokeShadow(cr, *cell.mPath, width);
    wbpath::append(cr, *cell.mPath);
    setColor(cr, color, alpha);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
    if (cell.fillMode >= 1) {
      Rect box = wbpath::bounds(*cell.mPath);
      if (cell.mode == wb::kRectangle) {
        cairo_rectangle(cr, box.x(), box.y(), box.width(), box.height());
      } else if (cell.mode == wb::kCircle || cell.mode == wb::kEllipse) {
        wbpath::append(cr, wbpath::ellipse(box));
      }
      setColor(cr, color, 1);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  }
  pictures_->endPass();
  cairo_pop_group_to_source(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr);

  // A picture of the page leaves out what only points at it: the selection
  // outline and the mark.
  if (capturing_) return;
  if ((paintMode_ == wb::kSelect || paintMode_ == wb::kEdit) && objectBounds_.width() != 0) {
    g.strokeRect(objectBounds_, platform::ui::Color::rgb(0, 1, 0), 3);
  }
  const long long markSecond = wb::markSecondNow();
  markCount_ = markSecond % 2 == 0 ? 0 : 1;
  bool bufferHidden = !buffer_ || buffer_->isHidden();
  markPainted_ = {bufferHidden && markRect_.width() > 0, markCount_ == 0, markSecond};
  if (bufferHidden && markCount_ == 0 && markRect_.width() > 0) {
    if (markRect_.width() == 2) {
      g.fillEllipse({markRect_.x(), markRect_.y(), 10, 10}, platform::ui::Color::rgb(1, 0, 0));
    } else {
      cairo_save(cr);
      cairo_translate(cr, -2, -2);
      cairo_rectangle(cr, markRect_.x(), markRect_.y(), markRect_.width(), markRect_.height());
      cairo_set_source_rgba(cr, 0, 0, 0, 0.33);
      cairo_set_line_width(cr, 5);
      cairo_stroke(cr);
      cairo_restore(cr);
      g.strokeRect(markRect_, platform::ui::Color::rgb(1, 0, 0), 3);
    }
  }
}

// --- Marks ----------------------------------------------------------------------------

Rect DrawingPad::markRect() const {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  return markRect_;
}

void DrawingPad::regionMark(Rect r) {
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    markRect_ = r;
  }
  if (buffer_) buffer_->regionMark(r);
  setNeedsDisplayDispatch();
}

void DrawingPad::fingerMark(Point p) { regionMark({p.x, p.y, 2, 2}); }

void DrawingPad::markBlind() {
  // The mark's phase comes from the clock, so every board blinks it in the
  // same seconds; this only redraws where it is, on whichever layer draws it.
  Rect own = markRect();
  bool bufferHidden = !buffer_ || buffer_->isHidden();
  if (bufferHidden) {
    if (own.width() != 0 && own.height() != 0) setNeedsDisplayDispatch();
    return;
  }
  Rect theirs = buffer_->markRect();
  if (theirs.width() == 0 || theirs.height() == 0) return;
  buffer_->setNeedsDisplay();
}

// --- Saving ----------------------------------------------------------------------------

void DrawingPad::setCapturing(bool on) {
  capturing_ = on;
  if (buffer_) buffer_->setCapturing(on);
}

platform::ui::ImagePtr DrawingPad::captureView() {
  setCapturing(true);
  auto whole = platform::ui::snapshot(*this);
  setCapturing(false);
  if (!whole) return nullptr;
  platform::ui::Size screen = platform::ui::Screen::bounds().size;
  // The saved picture has the screen's size: the canvas's top-left part.
  auto holder = std::make_shared<platform::ui::View>(Rect{0, 0, screen.width, screen.height});
  auto image = std::make_shared<platform::ui::ImageView>(Rect{0, 0, whole->size().width, whole->size().height});
  image->setImage(whole);
  holder->addSubview(image);
  holder->setBackgroundColor(platform::ui::Color::clear());
  return platform::ui::snapshot(*holder);
}

std::string DrawingPad::describe() const { return wb::markFacts(markPainted_.set, markPainted_.on, markPainted_.second); }
