/*
 * Turns touches on a clear layer into a live preview of the stroke or shape in hand, and at the
 * lift hands the finished points to the delegate. A touch runs through touchesBegan, moved and
 * ended, which branch on paintMode_: brush and eraser add a curve piece with each move, while the
 * two-point shapes are rebuilt from the start point. preview_ and markRect_ are read and written
 * under mutex_. The preview of a finished line, rectangle, circle or ellipse stays up after the
 * lift, until releaseBuffer or a later touch replaces it. draw also paints the selection outline
 * and the blinking mark.
 */
#include "whiteboard/DrawBuffer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Graphics.h"

using platform::ui::Point;
using platform::ui::Rect;

DrawBuffer::DrawBuffer(Rect frame) : View(frame) {
  setBackgroundColor(platform::ui::Color::clear());
  setOpaque(false);
  // A second finger has to reach touchesBegan, which ends the running stroke on it.
  setMultipleTouchEnabled(true);
  redrawLater(std::chrono::milliseconds(100));
}

void DrawBuffer::redrawLater(platform::Duration after) {
  // Only a buffer layer held by a shared_ptr can be reached later.
  std::weak_ptr<View> weak;
  try {
    weak = weak_from_this();
  } catch (...) {
  }
  // The timer holds the view weakly: it does not keep a closed board alive, and a view gone by
  // then is skipped.
  platform::dispatch::mainAfter(after, [weak] {
    if (auto v = weak.lock()) v->setNeedsDisplay();
  });
}

void DrawBuffer::setLineColor(const WBColor& c) { lineColor_ = c; }
void DrawBuffer::setTrackPath(NSPageObj::ElementList list) { trackPath_ = std::move(list); }

// Requests no redraw, so the new mark shows with the next one. A rect of zero width takes the mark
// off, since draw skips it.
void DrawBuffer::regionMark(Rect r) {
  std::lock_guard<std::mutex> lock(mutex_);
  markRect_ = r;
}

Rect DrawBuffer::markRect() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return markRect_;
}

// The preview is dropped at once but the redraw is asked for only 500 ms later, so what is already
// on the screen can stay until then. The lock ends before the redraw is scheduled.
void DrawBuffer::releaseBuffer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    preview_.reset();
  }
  redrawLater(std::chrono::milliseconds(500));
}

bool DrawBuffer::hasPreview() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both tests are needed: a finished brush stroke leaves a preview that exists but has no
  // elements.
  return preview_.has_value() && !preview_->elements.empty();
}

// Searches from the end of the list, so of overlapping elements the one added last wins. On a
// miss, or with no list, it returns -1 and the outline is an empty rect, which draw takes as
// nothing selected.
int DrawBuffer::hitTest(const NSPageObj::ElementList& list, Point p, Rect* outline) {
  *outline = {};
  if (!list) return -1;
  for (int i = static_cast<int>(list->size()) - 1; i >= 0; --i) {
    const PathCell& cell = *(*list)[i];
    if (cell.mPath && wbpath::bounds(*cell.mPath).contains(p)) {
      *outline = wbpath::bounds(*cell.mPath);
      return i;
    }
    if (cell.isText) {
      auto size = wbpath::boldTextSize(cell.mText, cell.textSize);
      Rect r{cell.textX, cell.textY, size.width + 5, size.height + 5};
      if (r.contains(p)) {
        *outline = r;
        return i;
      }
    }
    if (cell.isImage && cell.imageFrame.contains(p)) {
      *outline = cell.imageFrame;
      return i;
    }
  }
  return -1;
}

// Points are stored flat as x, y, x, y, so a size of 4 means a start and an end point.
void DrawBuffer::appendPoint(Point p) {
  pointArray_.push_back(wbpath::one(p.x));
  pointArray_.push_back(wbpath::one(p.y));
}

// --- Touches ---------------------------------------------------------------------------

void DrawBuffer::touchesBegan(const platform::ui::Touch& t) {
  Point p = t.locationInView(this);
  Point previous = convertPointFrom(t.previousLocation, nullptr);
  if (isEditImageMode_) {
    if (delegate_) delegate_->endImageEdit();
    return;
  }
  if (touchesBegan_) {
    // A second finger ends the stroke where it lands and starts nothing.
    ended(p, previous);
    return;
  }
  // From here until ended the touch owns the stroke. After a second finger has ended it, further
  // moves and lifts of both fingers fall out at the touchesBegan_ tests until a new touch begins.
  touchesBegan_ = true;
  isTouchMove_ = true;
  previousPoint1_ = previousPoint2_ = previous;
  currentPoint_ = p;
  pointArray_.clear();
  switch (paintMode_) {
    case wb::kBrush:
      if (beginBrush_) return;
      beginBrush_ = true;
      appendPoint(p);
      break;
    case wb::kLine:
    case wb::kRectangle:
    case wb::kMark:
    case wb::kCircle:
    case wb::kEllipse:
      appendPoint(p);
      break;
    case wb::kSelect:
      movingObjectIndex_ = hitTest(trackPath_, p, &objectBounds_);
      selectPoint_ = p;
      setNeedsDisplay();
      break;
    default:
      break;
  }
  // The first step is taken at once. For the eraser, which has no case above, this is what stores
  // the first point; for the brush it stores the start a second time. In select mode the offset is
  // zero, because selectPoint_ was just set to p.
  moved(p, previous);
}

void DrawBuffer::touchesMoved(const platform::ui::Touch& t) {
  if (isEditImageMode_ || !touchesBegan_) return;
  moved(t.locationInView(this), convertPointFrom(t.previousLocation, nullptr));
}

void DrawBuffer::touchesEnded(const platform::ui::Touch& t) {
  if (isEditImageMode_) {
    // Edit mode lasts until the lift, so the touch that ends an image edit draws nothing on its
    // way.
    isEditImageMode_ = false;
    return;
  }
  if (!touchesBegan_) return;
  ended(t.locationInView(this), convertPointFrom(t.previousLocation, nullptr));
}

void DrawBuffer::linePreview(Point p) {
  double dx = p.x - currentPoint_.x, dy = p.y - currentPoint_.y;
  // Ends closer than 5 units leave the preview as it was: a drag of (3, 4) gives 25 and is drawn,
  // (3, 3) gives 18 and is not. currentPoint_ is still the start here, as only curveStep moves it.
  if (dx * dx + dy * dy < 25) return;
  std::lock_guard<std::mutex> lock(mutex_);
  preview_ = wbpath::line(p, currentPoint_);
}

bool DrawBuffer::rectPreview(Point p, bool ellipse) {
  double dx = p.x - currentPoint_.x, dy = p.y - currentPoint_.y;
  // Needs a diagonal of at least 10 and both sides at least 5: (8, 6) passes with exactly 100,
  // (20, 4) fails on its height. This limits only the preview; ended sends the points of a smaller
  // shape all the same.
  if (dx * dx + dy * dy < 100 || std::fabs(dx) < 5 || std::fabs(dy) < 5) return false;
  Rect r{std::trunc(std::min(p.x, currentPoint_.x)), std::trunc(std::min(p.y, currentPoint_.y)),
         std::trunc(std::fabs(dx)), std::trunc(std::fabs(dy))};
  std::lock_guard<std::mutex> lock(mutex_);
  preview_ = ellipse ? wbpath::ellipse(r) : wbpath::rect(r);
  return true;
}

void DrawBuffer::circlePreview(Point p) {
  // The start is the centre and the finger lies on the rim: from (100, 100) to (103, 104) the
  // radius is 5, which gives a box at (95, 95) with side 10.
  double r = std::hypot(p.x - currentPoint_.x, p.y - currentPoint_.y);
  double side = std::trunc(2 * r);
  std::lock_guard<std::mutex> lock(mutex_);
  preview_ = wbpath::ellipse({currentPoint_.x - r, currentPoint_.y - r, side, side});
}

// Smooths the stroke by running quadratic curves between midpoints, with the touched point as
// control. For x at 0, 10, 20 the last step has its control at 10 and runs from 5 to 15, and the
// step before ended at 5. The pieces join only while each previous location equals the last
// current one.
void DrawBuffer::curveStep(Point p, Point previous) {
  previousPoint2_ = previousPoint1_;
  previousPoint1_ = previous;
  currentPoint_ = p;
  Point mid1{(previousPoint1_.x + previousPoint2_.x) / 2, (previousPoint1_.y + previousPoint2_.y) / 2};
  Point mid2{(currentPoint_.x + previousPoint1_.x) / 2, (currentPoint_.y + previousPoint1_.y) / 2};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!preview_) preview_ = WBPath{};
    preview_->elements.push_back({WBPath::Op::kMove, {mid1.x, mid1.y}});
    preview_->elements.push_back({WBPath::Op::kQuad, {previousPoint1_.x, previousPoint1_.y, mid2.x, mid2.y}});
  }
  appendPoint(currentPoint_);
}

void DrawBuffer::moved(Point p, Point previous) {
  switch (paintMode_) {
    case wb::kLine:
      linePreview(p);
      break;
    case wb::kBrush:
      if (!beginBrush_) return;
      curveStep(p, previous);
      break;
    case wb::kEraser:
      curveStep(p, previous);
      break;
    case wb::kRectangle:
    case wb::kMark:
      rectPreview(p, false);
      break;
    case wb::kCircle:
      circlePreview(p);
      break;
    case wb::kEllipse:
      rectPreview(p, true);
      break;
    case wb::kSelect:
      objectBounds_ = objectBounds_.offsetBy(p.x - selectPoint_.x, p.y - selectPoint_.y);
      selectPoint_ = p;
      break;
    default:
      return;
  }
  setNeedsDisplay();
}

void DrawBuffer::ended(Point p, Point previous) {
  (void)previous;
  touchesBegan_ = false;
  isTouchMove_ = false;
  // Without a delegate the result is dropped, but the stroke state is still reset. The delegate is
  // called with mutex_ released; it is not recursive, so a call back into releaseBuffer or
  // markRect under it would deadlock.
  auto send = [&](auto fn) {
    if (delegate_) fn();
  };
  // A line, rectangle, circle or ellipse from a tap (its two ends one point)
  // draws nothing anywhere: it goes to nobody.
  auto twoPoint = paintMode_ == wb::kLine || paintMode_ == wb::kRectangle || paintMode_ == wb::kCircle ||
                  paintMode_ == wb::kEllipse;
  // The lift is passed through wbpath::one as the stored start was, so like is compared with like.
  // A mark is left out because a tap is a valid mark.
  if (twoPoint && pointArray_.size() >= 2 && pointArray_[0] == wbpath::one(p.x) && pointArray_[1] == wbpath::one(p.y)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      preview_.reset();
    }
    pointArray_.clear();
    setNeedsDisplay();
    return;
  }
  switch (paintMode_) {
    case wb::kLine:
      linePreview(p);
      appendPoint(p);
      if (pointArray_.size() >= 4) send([&] { delegate_->lineFromPoint(pointArray_); });
      break;
    case wb::kBrush: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        preview_ = WBPath{};
      }
      appendPoint(p);
      WBValues points = pointArray_;
      send([&] { delegate_->brushWithArrayX(points, 1); });
      beginBrush_ = false;
      break;
    }
    case wb::kEraser: {
      appendPoint(p);
      WBValues points = pointArray_;
      send([&] { delegate_->brushWithArrayX(points, 2); });
      break;
    }
    case wb::kRectangle:
      rectPreview(p, false);
      appendPoint(p);
      if (pointArray_.size() >= 4) send([&] { delegate_->rectangleFromPoint(pointArray_); });
      break;
    case wb::kCircle:
      circlePreview(p);
      appendPoint(p);
      if (pointArray_.size() >= 4)
        send([&] {
          delegate_->circleFromPoint({wbpath::number(pointArray_[0]), wbpath::number(pointArray_[1])},
                                     {wbpath::number(pointArray_[2]), wbpath::number(pointArray_[3])});
        });
      break;
    case wb::kEllipse:
      rectPreview(p, true);
      appendPoint(p);
      if (pointArray_.size() >= 4) send([&] { delegate_->ellipseFromPoint(pointArray_); });
      break;
    case wb::kMark: {
      rectPreview(p, false);
      appendPoint(p);
      double x0 = wbpath::number(pointArray_[0]), y0 = wbpath::number(pointArray_[1]);
      double x1 = wbpath::number(pointArray_[2]), y1 = wbpath::number(pointArray_[3]);
      double left = std::min(x0, x1), top = std::min(y0, y1);
      int w = static_cast<int>(std::max(x0, x1) - left), h = static_cast<int>(std::max(y0, y1) - top);
      platform::log::linef("endX - startX %d,%d", w, h);
      // A drag under 6 units both ways becomes a dot, which draw knows by its width of 2: from
      // (50, 60) to (47, 64) the mark is (47, 60, 2, 2).
      Rect mark = (w < 6 && h < 6) ? Rect{left, top, 2, 2} : Rect{left, top, double(w), double(h)};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        markRect_ = mark;
        preview_.reset();
      }
      send([&] { delegate_->markStart(mark); });
      break;
    }
    case wb::kSelect: {
      objectBounds_ = {};
      int index = movingObjectIndex_;
      // setTrackPath may have replaced the list during the drag, so the index found at the start
      // is checked again.
      if (index < 0 || !trackPath_ || index >= static_cast<int>(trackPath_->size())) break;
      PathCell& e = *(*trackPath_)[index];
      if (e.isText || e.isImage) {
        send([&] { delegate_->synMoving(index, static_cast<float>(p.x), static_cast<float>(p.y)); });
      } else {
        // Texts and images report the finger's position, other elements a running offset of start
        // minus end: a drag from x 10 to 30 adds -20, and a second one like it makes -40. The sum
        // is kept in the cell itself.
        e.movingX += static_cast<float>(currentPoint_.x - p.x);
        e.movingY += static_cast<float>(currentPoint_.y - p.y);
        float mx = e.movingX, my = e.movingY;
        send([&] { delegate_->synMoving(index, mx, my); });
      }
      break;
    }
    default:
      break;
  }
  setNeedsDisplay();
}

// --- Drawing -----------------------------------------------------------------------------

void DrawBuffer::draw(platform::ui::GraphicsContext& g, const Rect& /*bounds*/) const {
  cairo_t* cr = g.cairo();
  std::lock_guard<std::mutex> lock(mutex_);
  if (capturing_) return;
  if (preview_ && !preview_->elements.empty()) {
    cairo_save(cr);
    // The eraser only previews as a wide white stroke; lightening keeps it from darkening what is
    // beneath.
    cairo_set_operator(cr, paintMode_ == wb::kEraser ? CAIRO_OPERATOR_LIGHTEN : CAIRO_OPERATOR_OVER);
    platform::ui::Color stroke = lineColor_.toColor();
    double width = myLineWidth_;
    if (paintMode_ == wb::kMark) {
      stroke = platform::ui::Color::rgb(1, 0, 0);
      width = 5;
    }
    bool shadow = false;
    if (paintStyle_ == wb::kTranslucent) {
      width = myLineWidth_ + 2;
      stroke.a = 0.5;
    } else if (paintStyle_ == wb::kShadowed) {
      shadow = true;
    }
    // Comes after the style choice so that the eraser's width and colour win over a translucent or
    // shadowed pen.
    if (paintMode_ == wb::kEraser) {
      width = 50;
      stroke = platform::ui::Color::whiteColor();
      shadow = false;
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The shadow goes first, to lie under the stroke. cairo_stroke uses up the path, which is why
    // it is appended again below.
    if (shadow) {
      cairo_save(cr);
      cairo_translate(cr, -2, -2);
      wbpath::append(cr, *preview_);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.33);
      cairo_set_line_width(cr, width + 3);
      cairo_stroke(cr);
      cairo_restore(cr);
    }
    wbpath::append(cr, *preview_);
    cairo_set_source_rgba(cr, stroke.r, stroke.g, stroke.b, stroke.a);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
    // The fill is opaque even with a translucent pen and is painted over the inner half of the
    // outline.
    if (fillMode_ != 0 && (paintMode_ == wb::kRectangle || paintMode_ == wb::kCircle || paintMode_ == wb::kEllipse)) {
      Rect box = wbpath::bounds(*preview_);
      platform::ui::Color fill = lineColor_.toColor();
      if (paintMode_ == wb::kRectangle)
        cairo_rectangle(cr, box.x(), box.y(), box.width(), box.height());
      else
        wbpath::append(cr, wbpath::ellipse(box));
      cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, 1);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  }
  if ((paintMode_ == wb::kSelect || paintMode_ == wb::kEdit) && objectBounds_.width() != 0)
    g.strokeRect(objectBounds_, platform::ui::Color::rgb(0, 1, 0), 3);
  // The clock is read once so that the blink and the facts kept for describe agree. The mark shows
  // in even seconds and hides in odd ones, and also while a finger is drawing.
  const long long markSecond = wb::markSecondNow();
  markCount_ = markSecond % 2 == 0 ? 0 : 1;
  markPainted_ = {markRect_.width() > 0, markCount_ == 0 && !isTouchMove_, markSecond};
  if (markCount_ == 0 && !isTouchMove_ && markRect_.width() > 0) {
    if (markRect_.width() == 2) {
      g.fillEllipse({markRect_.x(), markRect_.y(), 10, 10}, platform::ui::Color::rgb(1, 0, 0));
    } else {
      g.strokeRect(markRect_, platform::ui::Color::rgb(1, 0, 0), 3);
    }
  }
}

// Reports what the last completed draw noted, so a mark set since then appears only after a
// redraw.
std::string DrawBuffer::describe() const { return wb::markFacts(markPainted_.set, markPainted_.on, markPainted_.second); }
