/*
 * Turns points and boxes into path elements, measures such paths and replays them into a cairo
 * context, and derives a mark's blinking from the wall clock. Each element holds an operation and
 * a flat list of numbers whose meaning depends on it, so the builders, bounds and append must
 * agree on that layout. No state is kept between calls, and append leaves stroking or filling to
 * its caller.
 */
#include "whiteboard/WhiteboardDrawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/RunLoop.h"
#include "platform/ui/Font.h"

namespace wb {
long long markSecondNow() {
  auto since = platform::RunLoop::main().clock().wallNow().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}
bool markShownNow() { return markSecondNow() % 2 == 0; }
std::string markFacts(bool markSet, bool on, long long second) {
  if (!markSet) return {};
  return std::string("mark=\"") + (on ? "on" : "off") + "\" markSecond=\"" + std::to_string(second) + "\"";
}
}  // namespace wb

namespace wbpath {

std::string one(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// Text that starts with no number gives 0, and trailing characters are ignored, so "12px" gives
// 12. Infinities, NaN and overflow such as "1e999" also become 0.
double number(const std::string& s) {
  double v = std::strtod(s.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

WBPath line(Point a, Point b) {
  WBPath p;
  p.elements.push_back({WBPath::Op::kMove, {a.x, a.y}});
  p.elements.push_back({WBPath::Op::kLine, {b.x, b.y}});
  return p;
}

WBPath rect(Rect r) {
  WBPath p;
  double x0 = r.x(), y0 = r.y(), x1 = r.x() + r.width(), y1 = r.y() + r.height();
  p.elements.push_back({WBPath::Op::kMove, {x0, y0}});
  p.elements.push_back({WBPath::Op::kLine, {x1, y0}});
  p.elements.push_back({WBPath::Op::kLine, {x1, y1}});
  p.elements.push_back({WBPath::Op::kLine, {x0, y1}});
  p.elements.push_back({WBPath::Op::kLine, {x0, y0}});
  return p;
}

WBPath ellipse(Rect r) {
  WBPath p;
  p.elements.push_back({WBPath::Op::kEllipse, {r.x(), r.y(), r.width(), r.height()}});
  return p;
}

WBPath circle(Rect r) {
  double side = std::trunc(std::max(r.width(), r.height()));
  return ellipse({r.x(), r.y(), side, side});
}

Rect box(Point a, Point b) {
  // The differences are truncated after subtracting, not the corners before: x values 10.1 and 3.9
  // give left 3 and width 6, where truncated corners would give 7.
  return {std::trunc(std::min(a.x, b.x)), std::trunc(std::min(a.y, b.y)), std::fabs(std::trunc(a.x - b.x)),
          std::fabs(std::trunc(a.y - b.y))};
}

WBPath freehand(const std::vector<double>& xs, const std::vector<double>& ys) {
  WBPath p;
  size_t n = std::min(xs.size(), ys.size());
  if (n == 0) return p;
  p.elements.push_back({WBPath::Op::kMove, {xs[0], ys[0]}});
  // Each curve runs between the midpoints of two neighbouring segments with their shared point as
  // control, so successive curves meet. Points (0,0), (10,0), (10,10) give a curve from (5,0) to
  // (10,5) controlled by (10,0).
  for (size_t i = 2; i < n; ++i) {
    Point m1{(xs[i - 2] + xs[i - 1]) / 2, (ys[i - 2] + ys[i - 1]) / 2};
    Point m2{(xs[i - 1] + xs[i]) / 2, (ys[i - 1] + ys[i]) / 2};
    p.elements.push_back({WBPath::Op::kMove, {m1.x, m1.y}});
    p.elements.push_back({WBPath::Op::kQuad, {xs[i - 1], ys[i - 1], m2.x, m2.y}});
  }
  return p;
}

Rect bounds(const WBPath& path) {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  auto add = [&](double x, double y) {
    // The first point sets all four edges; starting from zero would stretch the box to the origin.
    if (!any) {
      x0 = x1 = x;
      y0 = y1 = y;
      any = true;
      return;
    }
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  };
  for (const auto& e : path.elements) {
    if (e.op == WBPath::Op::kEllipse && e.values.size() >= 4) {
      add(e.values[0], e.values[1]);
      add(e.values[0] + e.values[2], e.values[1] + e.values[3]);
      continue;
    }
    for (size_t i = 0; i + 1 < e.values.size(); i += 2) add(e.values[i], e.values[i + 1]);
  }
  return any ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

void append(cairo_t* cr, const WBPath& path) {
  for (const auto& e : path.elements) {
    const auto& v = e.values;
    switch (e.op) {
      case WBPath::Op::kMove:
        if (v.size() >= 2) cairo_move_to(cr, v[0], v[1]);
        break;
      case WBPath::Op::kLine:
        if (v.size() >= 2) cairo_line_to(cr, v[0], v[1]);
        break;
      case WBPath::Op::kQuad:
        if (v.size() >= 4) {
          double x0, y0;
          // The conversion needs a start point; without one the control point serves. From (0,0)
          // with control (3,3) and end (6,0), the cubic's controls are (2,2) and (4,2).
          if (!cairo_has_current_point(cr)) cairo_move_to(cr, v[0], v[1]);
          cairo_get_current_point(cr, &x0, &y0);
          // A quadratic as the cubic with the same shape.
          cairo_curve_to(cr, x0 + 2.0 / 3 * (v[0] - x0), y0 + 2.0 / 3 * (v[1] - y0), v[2] + 2.0 / 3 * (v[0] - v[2]),
                         v[3] + 2.0 / 3 * (v[1] - v[3]), v[2], v[3]);
        }
        break;
      case WBPath::Op::kArc:
        if (v.size() >= 5) {
          cairo_new_sub_path(cr);
          cairo_arc(cr, v[0], v[1], v[2], v[3], v[4]);
        }
        break;
      case WBPath::Op::kEllipse:
        // A zero scale would put the context into an error state, so flat ellipses are skipped.
        if (v.size() >= 4 && v[2] > 0 && v[3] > 0) {
          cairo_new_sub_path(cr);
          cairo_save(cr);
          cairo_translate(cr, v[0] + v[2] / 2, v[1] + v[3] / 2);
          cairo_scale(cr, v[2] / 2, v[3] / 2);
          cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
          // The points already added stay where the scaled transform put them, while restoring it
          // keeps a later stroke's pen from being stretched.
          cairo_restore(cr);
          cairo_close_path(cr);
        }
        break;
    }
  }
}

platform::ui::Size boldTextSize(const std::string& text, double size) {
  return platform::ui::measureText(text, platform::ui::Font::named("Helvetica-Bold", size));
}

Rect grow(Rect r, double by) { return {r.x() - by, r.y() - by, r.width() + 2 * by, r.height() + 2 * by}; }

}  // namespace wbpath
