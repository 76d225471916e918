/*
 * Turns finished strokes and shapes, the user's own and those received, into elements of the
 * shared list, and lets elements be picked, recoloured, resized and moved. The user's shapes enter
 * through the BufferDelegate methods, which raise isBufferDraw_, call the same draw methods that
 * received shapes use, and then report to the delegate. The draw methods fill the scratch fields
 * pathType_ and pointArray_, addCell copies them into a new element, and shapeFinished asks for a
 * redraw. Where both locks are needed, pointMutex_ is taken before listMutex_; the reverse order
 * could deadlock.
 */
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

// "%f" gives six decimals, so 1.5 becomes "1.500000". A value too long for the buffer is cut at 63
// characters, not written past it.
std::string sixDecimals(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

DrawingPad::DrawingPad(Rect frame)
    : View(frame),
      pictures_(std::make_unique<DecodedPictures>([this] { setNeedsDisplay(); })),
      trackPath_(std::make_shared<std::vector<std::shared_ptr<PathCell>>>()) {
  // The canvas lies above the page picture, so it must stay see-through where no element is
  // painted.
  setBackgroundColor(platform::ui::Color::clear());
  setOpaque(false);
  setMultipleTouchEnabled(true);
}

// The buffer's delegate is a plain pointer to the canvas, which lives at least as long as its
// subview's use of it only while the canvas is kept. The mode is set last because setPaintMode
// also passes it to the buffer and shows or hides that layer.
std::shared_ptr<DrawingPad> DrawingPad::create(Rect frame) {
  auto pad = std::make_shared<DrawingPad>(frame);
  pad->buffer_ = std::make_shared<DrawBuffer>(Rect{0, 0, frame.width(), frame.height()});
  pad->buffer_->setBufferDelegate(pad.get());
  pad->addSubview(pad->buffer_);
  pad->setPaintMode(1);
  return pad;
}

// --- Redraws ------------------------------------------------------------------

void DrawingPad::postRedraw(std::optional<Rect> /*r*/) {
  // The rectangle is not used: a redraw covers the whole view, whichever of the two dispatch
  // methods asked for it.
  if (platform::dispatch::isMainThread()) {
    setNeedsDisplay();
    return;
  }
  // The weak pointer keeps a queued redraw from prolonging the canvas's life or reaching it after
  // it is gone. It is empty if no shared_ptr owns the canvas, and the redraw is then dropped.
  std::weak_ptr<View> weak = weak_from_this();
  platform::dispatch::mainAsync([weak] {
    if (auto v = weak.lock()) v->setNeedsDisplay();
  });
}

void DrawingPad::setNeedsDisplayDispatch() { postRedraw(std::nullopt); }
void DrawingPad::setNeedsDisplayInRectDispatch(Rect r) { postRedraw(r); }

// --- Settings -----------------------------------------------------------------

void DrawingPad::setPaintMode(int mode) {
  // This range test relies on the order of the mode constants: a mode placed between kLine and
  // kEllipse gets the buffer layer too.
  if (mode >= wb::kLine && mode <= wb::kEllipse) {
    showBuffer();
  } else if (mode == wb::kSelect) {
    // The buffer needs the current list before it is shown, since it picks and outlines elements
    // from it.
    if (buffer_) buffer_->setTrackPath(getTrackPath());
    showBuffer();
  } else if (mode == wb::kMark) {
    {
      // Entering mark mode drops the previous mark. The lock ends with this block, before the
      // redraw is asked for.
      std::lock_guard<std::recursive_mutex> lock(listMutex_);
      markRect_ = {};
    }
    setNeedsDisplayDispatch();
    showBuffer();
  } else {
    // In the other modes the layer is hidden, so touches come to the canvas's own touchesBegan and
    // touchesEnded.
    hideBuffer();
  }
  paintMode_ = mode;
  if (buffer_) buffer_->setMPaintMode(mode);
  if (mode == wb::kZoom) setNeedsDisplayDispatch();
}

// Like the colour, style and fill setters below, this keeps the value twice: here for the finished
// element and in the buffer for the live preview. Changing only one side would make a shape change
// its look when the finger lifts.
void DrawingPad::setLineWidth(float w) {
  myLineWidth_ = w;
  if (buffer_) buffer_->setMyLineWidth(w);
}

void DrawingPad::setMLineColor(const WBColor& c) {
  lineColor_ = c;
  if (buffer_) buffer_->setLineColor(c);
}

void DrawingPad::setPaintStyle(int s) {
  paintStyle_ = s;
  if (buffer_) buffer_->setPaintStyle(s);
}

void DrawingPad::setFillMode(int f) {
  fillMode_ = f;
  if (buffer_) buffer_->setFillMode(f);
}

void DrawingPad::setEditImageMode(bool on) {
  isEditImageMode_ = on;
  if (buffer_) buffer_->setIsEditImageMode(on);
}

void DrawingPad::endImageEdit() {
  if (!isEditImageMode_) return;
  if (delegate_) delegate_->endImageEdit();
  isEditImageMode_ = false;
}

void DrawingPad::hideBuffer() {
  if (buffer_) buffer_->setHidden(true);
}
void DrawingPad::showBuffer() {
  if (buffer_) buffer_->setHidden(false);
}

// The four setters for received elements use pointMutex_ because the draw methods read these
// values under it. Set them before the draw call they are meant for; they stay in force for later
// received shapes as well.
void DrawingPad::setRemoteColor(const WBColor& c) {
  std::lock_guard<std::recursive_mutex> lock(pointMutex_);
  remoteColor_ = c;
}
void DrawingPad::setLineWidthParty(float w) {
  std::lock_guard<std::recursive_mutex> lock(pointMutex_);
  lineWidthParty_ = w;
}
void DrawingPad::setMLineMode(int m) {
  std::lock_guard<std::recursive_mutex> lock(pointMutex_);
  lineMode_ = m;
}
void DrawingPad::setRemoteFill(int f) {
  std::lock_guard<std::recursive_mutex> lock(pointMutex_);
  remoteFillMode_ = f;
}

// --- Element list ---------------------------------------------------------------

DrawingPad::ElementList DrawingPad::getTrackPath() const {
  // The lock covers only the fetching of the pointer, not what the caller then reads through it.
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  return trackPath_;
}

// Holding the lock for the whole copy keeps movingObject and changeObjectProperties from altering
// an element halfway through. Without a list the result is empty.
std::vector<PathCell> DrawingPad::elementsNow() const {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  std::vector<PathCell> copy;
  if (trackPath_)
    for (const auto& cell : *trackPath_) copy.push_back(*cell);
  return copy;
}

void DrawingPad::setTrackPath(ElementList list) {
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    trackPath_ = std::move(list);
  }
  // In other modes the buffer is not told; setPaintMode hands it the list when select mode is
  // entered.
  if (buffer_ && paintMode_ == wb::kSelect) buffer_->setTrackPath(getTrackPath());
}

int DrawingPad::getTrackCount() const {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  return trackPath_ ? static_cast<int>(trackPath_->size()) : 0;
}

int DrawingPad::getDrawIndex() const {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  return drawIndex_;
}
void DrawingPad::setDrawIndex(int i) {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  drawIndex_ = i;
}
int DrawingPad::getStartIndex() const {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  return startIndex_;
}
void DrawingPad::setStartIndex(int i) {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  startIndex_ = i;
}

void DrawingPad::addPath(std::shared_ptr<PathCell> cell) {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  // A null element, or a canvas without a list, is ignored.
  if (trackPath_ && cell) trackPath_->push_back(std::move(cell));
}

// Prepares the list for one new element, which the caller must append under the same lock. With 5
// elements and drawIndex_ 3, the list is cut to 3 and the cursor becomes 4, which equals the size
// once the element is in. A negative cursor cuts nothing and stays negative.
void DrawingPad::dropRedoTail() {
  if (!trackPath_) trackPath_ = std::make_shared<std::vector<std::shared_ptr<PathCell>>>();
  int n = static_cast<int>(trackPath_->size());
  // The cut is made in place, so the page object sharing the list loses the undone elements too.
  if (drawIndex_ >= 0 && drawIndex_ < n) trackPath_->resize(drawIndex_);
  if (drawIndex_ >= 0) ++drawIndex_;
}

void DrawingPad::addPath(const WBPath& path, const WBColor& color, float width) {
  std::lock_guard<std::recursive_mutex> points(pointMutex_);
  addCell(path, color, width);
}

// Call with pointMutex_ held and with pathType_ and pointArray_ already set for this path. Mode
// and fill come from the members, which is why the draw methods swap those around the call. The
// flags isBufferDraw_ and isLocalERASE_ serve one element and are cleared here.
void DrawingPad::addCell(const WBPath& path, const WBColor& color, float width) {
  auto cell = std::make_shared<PathCell>();
  cell->setPath(path);
  cell->setPathColor(color);
  cell->mode = paintMode_;
  cell->fillMode = fillMode_;
  // Both conditions count: eraser mode without the flag gives an element with the passed width and
  // no clearing path. The flag is raised by brushArrayX.
  if (paintMode_ == wb::kEraser && isLocalERASE_) {
    cell->mLineWidth = 50;
    cell->isClearPath = true;
    isLocalERASE_ = false;
  } else {
    cell->setLineWidthFloat(width);
  }
  // The user's shape takes the chosen style, a received one the style set by setMLineMode.
  if (isBufferDraw_) {
    cell->mLineMode = paintStyle_;
    isBufferDraw_ = false;
  } else {
    cell->mLineMode = lineMode_;
  }
  cell->mPathType = pathType_;
  if (!pointArray_.empty()) cell->mPointArray = pointArray_;
  // The second lock is taken only now, after the caller's pointMutex_. dropRedoTail also creates a
  // missing list, so the append below has one to work on.
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  dropRedoTail();
  trackPath_->push_back(std::move(cell));
}

// The received element's paint mode (and fill) stand in for the adding only.
void DrawingPad::shapeFinished(const WBPath& path, double by) {
  // The bounds are widened by the line width because a stroke reaches beyond its path. The redraw
  // is asked for first; the buffer shows its cleared layer only after a delay, which gives the
  // canvas time to paint the element before the preview vanishes.
  setNeedsDisplayInRectDispatch(wbpath::grow(wbpath::bounds(path), by));
  if (buffer_) buffer_->releaseBuffer();
}

namespace {
// Swaps a value for the length of a scope.
template <typename T>
struct Swap {
  // The old value is saved before the body overwrites it, and the destructor restores it even on
  // an early return. The swapped variable must outlive this object.
  Swap(T& ref, T value) : ref(ref), saved(ref) { ref = value; }
  ~Swap() { ref = saved; }
  T& ref;
  T saved;
};
}  // namespace

// The pattern of all the draw methods: note whose shape it is, fill the scratch fields, add the
// element, then finish. The path uses the exact points, while pointArray_ keeps them as text with
// one decimal, 12.34 as "12.3", for later moves.
void DrawingPad::drawLineFromPoint(Point a, Point b) {
  std::lock_guard<std::recursive_mutex> points(pointMutex_);
  // Must be read before addCell, which clears the flag; width and colour are chosen by it.
  bool user = isBufferDraw_;
  pathType_ = wb::kLinePath;
  WBPath path = wbpath::line(a, b);
  pointArray_ = {wbpath::one(a.x), wbpath::one(a.y), wbpath::one(b.x), wbpath::one(b.y)};
  float width = user ? myLineWidth_ : lineWidthParty_;
  {
    // A received line is recorded as a line whatever tool the user holds; with the eraser chosen
    // it would otherwise be stored in eraser mode.
    Swap<int> mode(paintMode_, user ? paintMode_ : int(wb::kLine));
    addCell(path, user ? lineColor_ : remoteColor_, width);
  }
  shapeFinished(path, width);
}

void DrawingPad::drawRectFromPoint(Point a, Point b) {
  std::lock_guard<std::recursive_mutex> points(pointMutex_);
  bool user = isBufferDraw_;
  pathType_ = wb::kRectPath;
  WBPath path = wbpath::rect(wbpath::box(a, b));
  pointArray_ = {wbpath::one(a.x), wbpath::one(a.y), wbpath::one(b.x), wbpath::one(b.y)};
  float width = user ? myLineWidth_ : lineWidthParty_;
  {
    Swap<int> mode(paintMode_, user ? paintMode_ : int(wb::kRectangle));
    // Rectangles and ellipses also carry a fill, so a received one takes the sender's setting
    // instead of the user's.
    Swap<int> fill(fillMode_, user ? fillMode_ : remoteFillMode_);
    addCell(path, user ? lineColor_ : remoteColor_, width);
  }
  shapeFinished(path, width);
}

void DrawingPad::drawEllipseFromPoint(Point a, Point b) {
  std::lock_guard<std::recursive_mutex> points(pointMutex_);
  bool user = isBufferDraw_;
  pathType_ = wb::kEllipsePath;
  WBPath path = wbpath::ellipse(wbpath::box(a, b));
  pointArray_ = {wbpath::one(a.x), wbpath::one(a.y), wbpath::one(b.x), wbpath::one(b.y)};
  float width = user ? myLineWidth_ : lineWidthParty_;
  {
    Swap<int> mode(paintMode_, user ? paintMode_ : int(wb::kEllipse));
    Swap<int> fill(fillMode_, user ? fillMode_ : remoteFillMode_);
    addCell(path, user ? lineColor_ : remoteColor_, width);
  }
  shapeFinished(path, width);
}

void DrawingPad::drawCircleFromPoint(Point c, Point p) {
  std::lock_guard<std::recursive_mutex> points(pointMutex_);
  double r = distance(c, p);
  // A circle is added as an ellipse in the square around it: centre (100, 100) and point (130,
  // 140) give r = 50 and the corners (150, 150) and (50, 50). The element therefore has the type
  // kEllipsePath and holds corners, not centre and radius.
  drawEllipseFromPoint({c.x + r, c.y + r}, {c.x - r, c.y - r});
  if (buffer_) buffer_->releaseBuffer();
}

void DrawingPad::brushArrayX(const WBValues& xsText, const WBValues& ysText, int mode) {
  std::lock_guard<std::recursive_mutex> points(pointMutex_);
  std::vector<double> xs, ys;
  for (const auto& s : xsText) xs.push_back(wbpath::number(s));
  for (const auto& s : ysText) ys.push_back(wbpath::number(s));
  // An odd number of values leaves one x without its y, which is dropped: 5 values arrive as 3 xs
  // and 2 ys and leave 2 pairs.
  if (ys.size() < xs.size() && !xs.empty()) xs.pop_back();
  // Two points become three by repeating the last one, so the path and the stored list both hold
  // three.
  if (xs.size() == 2) xs.push_back(xs.back());
  if (ys.size() == 2) ys.push_back(ys.back());
  size_t n = std::min(xs.size(), ys.size());
  if (n == 0) return;  // a freehand shape without points adds nothing
  pathType_ = wb::kFreehand;
  WBPath path = wbpath::freehand(xs, ys);
  pointArray_.clear();
  for (size_t i = 0; i < n; ++i) {
    pointArray_.push_back(wbpath::one(xs[i]));
    pointArray_.push_back(wbpath::one(ys[i]));
  }
  bool user = isBufferDraw_;
  // Mode 2 erases: the stroke is added in eraser mode with a fixed width of 50, and isLocalERASE_
  // makes addCell mark it as a clearing path. The user's width and colour play no part.
  if (mode == 2) {
    Swap<int> paint(paintMode_, int(wb::kEraser));
    isLocalERASE_ = true;
    addCell(path, WBColor::rgb(1, 1, 1), 50);
    shapeFinished(path, 50);
    return;
  }
  float width = user ? myLineWidth_ : lineWidthParty_;
  {
    Swap<int> paint(paintMode_, int(wb::kBrush));
    addCell(path, user ? lineColor_ : remoteColor_, width);
  }
  shapeFinished(path, width);
}

// --- The user's finished shapes ---------------------------------------------------

void DrawingPad::lineFromPoint(const WBValues& p) {
  if (p.size() < 4) return;
  {
    // The flag is raised and used up under one lock, so a shape received on the command queue
    // cannot slip in between and be taken for the user's. The lock is re-entrant because the draw
    // method takes it again. The delegate is called after it is released.
    std::lock_guard<std::recursive_mutex> points(pointMutex_);
    isBufferDraw_ = true;
    drawLineFromPoint({wbpath::number(p[0]), wbpath::number(p[1])}, {wbpath::number(p[2]), wbpath::number(p[3])});
  }
  if (delegate_) delegate_->synDrawLine(p, lineColor_, myLineWidth_, paintStyle_);
}

void DrawingPad::rectangleFromPoint(const WBValues& p) {
  if (p.size() < 4) return;
  {
    std::lock_guard<std::recursive_mutex> points(pointMutex_);
    isBufferDraw_ = true;
    drawRectFromPoint({wbpath::number(p[0]), wbpath::number(p[1])}, {wbpath::number(p[2]), wbpath::number(p[3])});
  }
  if (delegate_) delegate_->synDrawRect(p, lineColor_, myLineWidth_, paintStyle_, fillMode_);
}

void DrawingPad::ellipseFromPoint(const WBValues& p) {
  if (p.size() < 4) return;
  {
    std::lock_guard<std::recursive_mutex> points(pointMutex_);
    isBufferDraw_ = true;
    drawEllipseFromPoint({wbpath::number(p[0]), wbpath::number(p[1])}, {wbpath::number(p[2]), wbpath::number(p[3])});
  }
  if (delegate_) delegate_->synDrawEllipse(p, lineColor_, myLineWidth_, paintStyle_, fillMode_);
}

void DrawingPad::circleFromPoint(Point c, Point p) {
  {
    std::lock_guard<std::recursive_mutex> points(pointMutex_);
    isBufferDraw_ = true;
    drawCircleFromPoint(c, p);
  }
  // The delegate gets the centre and the point on the circle, not the corners that the element
  // stores.
  WBValues list{sixDecimals(c.x), sixDecimals(c.y), sixDecimals(p.x), sixDecimals(p.y)};
  if (delegate_) delegate_->synDrawCircle(list, lineColor_, myLineWidth_, paintStyle_, fillMode_);
}

void DrawingPad::brushWithArrayX(const WBValues& p, int mode) {
  WBValues xs, ys;
  // The list alternates x and y, so even positions go to xs and odd ones to ys, each rounded to
  // one decimal.
  for (size_t i = 0; i < p.size(); ++i) (i % 2 ? ys : xs).push_back(wbpath::one(wbpath::number(p[i])));
  {
    std::lock_guard<std::recursive_mutex> points(pointMutex_);
    isBufferDraw_ = true;
    brushArrayX(xs, ys, mode);
    // brushArrayX returns before addCell when there are no points, and the flag would then stay up
    // and give the next received shape the user's colour and width.
    isBufferDraw_ = false;
  }
  if (!delegate_) return;
  if (mode == 2)
    delegate_->synERASE(p);
  else
    delegate_->synBrush(p, lineColor_, myLineWidth_, paintStyle_);
}

void DrawingPad::markStart(Rect r) {
  regionMark(r);
  WBValues list{wbpath::one(r.x()), wbpath::one(r.y())};
  // Two values mean a point, four a region given by two corners. A mark at (10, 20) of 30 by 40 is
  // sent as 10, 20, 40, 60; one of 2 by 50 is sent as 10, 20 only.
  if (r.width() > 2 && r.height() > 2) {
    list.push_back(wbpath::one(r.x() + r.width()));
    list.push_back(wbpath::one(r.y() + r.height()));
  }
  if (delegate_) delegate_->synMarker(list);
}

// Only reports the move; the element itself is changed by movingObject.
void DrawingPad::synMoving(int index, float x, float y) {
  if (delegate_) delegate_->synMoving(index, x, y);
}

// --- Touches (the modes in which the buffer layer is hidden) --------------------------

void DrawingPad::touchesBegan(const platform::ui::Touch& t) {
  // The flag stays up through this touch and is lowered in touchesEnded, so the touch that ends
  // image editing does nothing else here.
  if (isEditImageMode_) {
    if (delegate_) delegate_->endImageEdit();
    setNeedsDisplay();
    return;
  }
  if (t.fingers > 1) return;
  // Stored before the delegate is told, so getCurrPoint already gives the touched place when
  // textInput runs.
  currentPoint_ = t.locationInView(this);
  {
    std::lock_guard<std::recursive_mutex> points(pointMutex_);
    lineMode_ = 0;
    pointArray_.clear();
  }
  if (paintMode_ == wb::kText && delegate_) delegate_->textInput();
  // getObjectBounds also sets movingObjectIndex_, which the lines below rely on.
  if (paintMode_ == wb::kEdit) {
    objectBounds_ = getObjectBounds(currentPoint_);
    setNeedsDisplay();
    platform::log::linef("MovingObject %d", movingObjectIndex_);
    if (movingObjectIndex_ >= 0 && delegate_) delegate_->wb_edit(movingObjectIndex_);
  }
}

void DrawingPad::touchesEnded(const platform::ui::Touch& /*t*/) {
  if (isEditImageMode_) {
    isEditImageMode_ = false;
    if (buffer_) buffer_->setIsEditImageMode(false);
  }
}

// --- Picking and edits ---------------------------------------------------------------

Rect DrawingPad::getObjectBounds(Point p) {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  if (!trackPath_ || trackPath_->empty()) return {};
  // Goes from the first element to the last, so the earliest in the list wins where several
  // overlap; DrawBuffer::hitTest goes the other way. Paths are tested by their bounding box, so a
  // touch inside an unfilled outline counts as a hit.
  for (size_t i = 0; i < trackPath_->size(); ++i) {
    const PathCell& cell = *(*trackPath_)[i];
    Rect r;
    if (cell.mPath && wbpath::bounds(*cell.mPath).contains(p)) {
      r = wbpath::bounds(*cell.mPath);
    } else if (cell.isText) {
      // Text has no stored box: it is measured in bold and given 5 extra units in width and
      // height.
      auto size = wbpath::boldTextSize(cell.mText, cell.textSize);
      r = {cell.textX, cell.textY, size.width + 5, size.height + 5};
      if (!r.contains(p)) continue;
    } else if (cell.isImage && cell.imageFrame.contains(p)) {
      r = cell.imageFrame;
    } else {
      continue;
    }
    movingObjectIndex_ = static_cast<int>(i);
    return r;
  }
  movingObjectIndex_ = -1;
  return {};
}

void DrawingPad::editWithColor(const WBColor& c) {
  objectBounds_ = {};
  std::shared_ptr<PathCell> cell;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    if (movingObjectIndex_ >= 0 && trackPath_ && movingObjectIndex_ < int(trackPath_->size())) {
      // The shared pointer keeps the element alive after the lock is released, so the delegate can
      // be told without holding the lock.
      cell = (*trackPath_)[movingObjectIndex_];
      cell->setPathColor(c);
    }
  }
  if (cell && delegate_) delegate_->synEditProperties(c, static_cast<float>(cell->mLineWidth), movingObjectIndex_);
  setNeedsDisplayDispatch();
}

void DrawingPad::editLineWidth(float w) {
  std::shared_ptr<PathCell> cell;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    if (movingObjectIndex_ >= 0 && trackPath_ && movingObjectIndex_ < int(trackPath_->size())) {
      cell = (*trackPath_)[movingObjectIndex_];
      cell->setLineWidthFloat(w);
      objectBounds_ = {};
    }
  }
  // An element without a colour of its own is reported as red, the same default the canvas starts
  // with.
  if (cell && delegate_)
    delegate_->synEditProperties(cell->mPathColor.value_or(WBColor::rgb(1, 0, 0)), w, movingObjectIndex_);
  setNeedsDisplayDispatch();
}

void DrawingPad::cancelEdit() {
  objectBounds_ = {};
  setNeedsDisplayDispatch();
}

// Applies a change without telling the delegate, so a received change is not sent out again. An
// index outside the list is ignored.
void DrawingPad::changeObjectProperties(int index, const WBColor& c, float width, int fill, int style) {
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    if (!trackPath_ || index < 0 || index >= int(trackPath_->size())) return;
    auto& cell = (*trackPath_)[index];
    cell->setPathColor(c);
    cell->setLineWidthFloat(width);
    cell->fillMode = fill;
    cell->mLineMode = style;
  }
  setNeedsDisplayDispatch();
}

// For text and pictures x and y are the new position; for drawn shapes they are an offset
// subtracted from the stored points, so an x of 20 takes 120 to 100. mPointArray is not written
// here, so each move counts from those stored points, not from the last move.
void DrawingPad::movingObject(int index, float x, float y) {
  platform::log::linef("movingObject objIndex = %d, movingX = %f , movingY = %f", index, x, y);
  bool backgroundMoved = false;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    if (!trackPath_ || index < 0 || index >= int(trackPath_->size())) return;
    PathCell& cell = *(*trackPath_)[index];
    if (cell.isText) {
      cell.textX = x;
      cell.textY = y;
    } else if (cell.isImage) {
      cell.imageFrame.origin = {x, y};
      backgroundMoved = cell.isBackGround;
    } else {
      std::vector<double> xs, ys;
      for (size_t i = 0; i < cell.mPointArray.size(); ++i) {
        double v = wbpath::number(cell.mPointArray[i]);
        // Through "%.1f", as the point lists travel.
        if (i % 2)
          ys.push_back(wbpath::number(wbpath::one(v - y)));
        else
          xs.push_back(wbpath::number(wbpath::one(v - x)));
      }
      // A missing coordinate reads as 0; the line, ellipse and rectangle cases also require four
      // values and otherwise leave the path as it was.
      auto pointOf = [&](size_t k) { return Point{k < xs.size() ? xs[k] : 0, k < ys.size() ? ys[k] : 0}; };
      switch (cell.mPathType) {
        case wb::kLinePath:
          if (cell.mPointArray.size() >= 4) cell.setPath(wbpath::line(pointOf(0), pointOf(1)));
          break;
        case wb::kFreehand:
          cell.setPath(wbpath::freehand(xs, ys));
          break;
        case wb::kCirclePath: {
          Point a = cell.mPointArray.size() >= 4 ? pointOf(0) : Point{};
          Point b = cell.mPointArray.size() >= 4 ? pointOf(1) : Point{};
          double d = distance(a, b);
          cell.setPath(wbpath::circle({std::min(a.x, b.x) - 2 * d / 3, std::min(a.y, b.y) - 2 * d / 3,
                                       2 * std::fabs(std::trunc(a.x - b.x)), 2 * std::fabs(std::trunc(a.y - b.y))}));
          break;
        }
        case wb::kEllipsePath:
          if (cell.mPointArray.size() >= 4) cell.setPath(wbpath::ellipse(wbpath::box(pointOf(0), pointOf(1))));
          break;
        case wb::kRectPath:
          if (cell.mPointArray.size() >= 4) cell.setPath(wbpath::rect(wbpath::box(pointOf(0), pointOf(1))));
          break;
        default:
          break;
      }
    }
  }
  // Told after the lock is released, with the fractions cut off: 12.7 becomes 12.
  if (backgroundMoved && delegate_) delegate_->movingBacground(static_cast<int>(x), static_cast<int>(y));
  setNeedsDisplayDispatch();
}
