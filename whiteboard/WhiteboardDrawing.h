// Shared pieces of the drawing layers: the reports of the canvas and of the
// buffer layer, path building and measuring, and painting a path with cairo.
//
// Threads: the path helpers are pure; the delegates are called as their
// callers document.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "whiteboard/FileUtils.h"
#include "whiteboard/PathCell.h"

typedef struct _cairo cairo_t;

using WBValues = std::vector<std::string>;

// What the canvas reports (relayed by the page view to the screen). Every
// operation does nothing by default.
class DrawingDelegate {
 public:
  virtual ~DrawingDelegate() = default;
  virtual void textInput() {}
  virtual void synDrawLine(const WBValues&, const WBColor&, float /*width*/, int /*style*/) {}
  virtual void synDrawRect(const WBValues&, const WBColor&, float, int, int /*fill*/) {}
  virtual void synDrawCircle(const WBValues&, const WBColor&, float, int, int) {}
  virtual void synDrawEllipse(const WBValues&, const WBColor&, float, int, int) {}
  virtual void synBrush(const WBValues&, const WBColor&, float, int) {}
  virtual void synDrawText(const std::string&, const WBColor&, float, float, float) {}
  virtual void synERASE(const WBValues&) {}
  virtual void synUndoControl() {}
  virtual void synRedoControl() {}
  virtual void endImageEdit() {}
  virtual void addPathToNewPage(const std::shared_ptr<PathCell>&) {}
  virtual void synMoving(int /*index*/, float, float) {}
  virtual void wb_edit(int /*index*/) {}
  virtual void synEditProperties(const WBColor&, float /*width*/, int /*index*/) {}
  virtual void synMarker(const WBValues&) {}
  virtual void updateUndoUI(int /*count*/, int /*cursor*/) {}
  virtual void movingBacground(int, int) {}
  virtual void undoBacground() {}
  virtual void redoBackground() {}
};

// What the buffer layer hands the canvas when a stroke ends.
class BufferDelegate {
 public:
  virtual ~BufferDelegate() = default;
  virtual void lineFromPoint(const WBValues& p) = 0;
  virtual void rectangleFromPoint(const WBValues& p) = 0;
  virtual void ellipseFromPoint(const WBValues& p) = 0;
  virtual void circleFromPoint(platform::ui::Point centre, platform::ui::Point on) = 0;
  virtual void brushWithArrayX(const WBValues& p, int mode) = 0;
  virtual void markStart(platform::ui::Rect r) = 0;
  virtual void synMoving(int index, float x, float y) = 0;
  virtual void endImageEdit() = 0;
};

namespace wb {
// Whether a mark is shown now: in the even seconds of the main loop's wall
// clock, so that every board shows it in the same seconds however often it
// is painted. Main thread.
bool markShownNow();
// The wall clock's second the mark's phase is read from now.
long long markSecondNow();
// A view's facts for the view list about the mark it last painted:
// `mark="on"` or `mark="off"` and the second it was painted in, so a
// board's blinking can be checked against the clock frame by frame; empty
// when there is no mark.
std::string markFacts(bool markSet, bool on, long long second);
}  // namespace wb

namespace wbpath {

using platform::ui::Point;
using platform::ui::Rect;

std::string one(double v);  // "%.1f"
double number(const std::string& s);
WBPath line(Point a, Point b);
WBPath rect(Rect r);
WBPath ellipse(Rect r);
// The circle inscribed in the square at r's origin whose side is the whole
// part of the larger of width and height.
WBPath circle(Rect r);
// The box of two points as the shapes use it: whole parts of the smaller
// coordinates, whole parts of the differences.
Rect box(Point a, Point b);
// The smoothed freehand curve through the points (midpoint quadratics).
WBPath freehand(const std::vector<double>& xs, const std::vector<double>& ys);
// The bounding box of every point of the path, control points included;
// the zero rectangle for an empty path.
Rect bounds(const WBPath& path);
void append(cairo_t* cr, const WBPath& path);
// The size of a text as picking and moving measure it (bold Helvetica).
platform::ui::Size boldTextSize(const std::string& text, double size);
Rect grow(Rect r, double by);

}  // namespace wbpath
