/*
 * Implements rectangle arithmetic, affine transforms and their text form as pure functions on
 * values. Rectangles may carry negative sizes, so most operations work from the minX to maxY
 * edges, which put the smaller coordinate first. The transform builders all go through concat,
 * whose operand order decides which step acts on a point first.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::ui {

double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }

bool Rect::contains(Point p) const {
  // A point on the left edge is inside and one on the right edge is not, so of two rectangles
  // sharing an edge only one claims a point on it.
  return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& r) const {
  return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

bool Rect::intersects(const Rect& r) const { return !intersection(r).isEmpty(); }

Rect Rect::intersection(const Rect& r) const {
  double x0 = std::max(minX(), r.minX()), x1 = std::min(maxX(), r.maxX());
  double y0 = std::max(minY(), r.minY()), y1 = std::min(maxY(), r.maxY());
  // Rectangles that merely touch give x1 == x0 and count as apart, so intersects() is false for
  // them.
  if (x1 <= x0 || y1 <= y0) return Rect();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::unionWith(const Rect& r) const {
  // An empty rectangle adds nothing, not even its origin; otherwise a default Rect() would stretch
  // the union to (0, 0).
  if (isEmpty()) return r;
  if (r.isEmpty()) return *this;
  double x0 = std::min(minX(), r.minX()), x1 = std::max(maxX(), r.maxX());
  double y0 = std::min(minY(), r.minY()), y1 = std::max(maxY(), r.maxY());
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::offsetBy(double dx, double dy) const { return Rect(origin.x + dx, origin.y + dy, size.width, size.height); }

Rect Rect::insetBy(double dx, double dy) const {
  // Standardized first so that a positive dx moves both edges inwards even when the width was
  // negative.
  Rect s = standardized();
  return Rect(s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy);
}

Rect Rect::inset(const EdgeInsets& i) const {
  return Rect(origin.x + i.left, origin.y + i.top, size.width - i.left - i.right, size.height - i.top - i.bottom);
}

Rect Rect::standardized() const { return Rect(minX(), minY(), maxX() - minX(), maxY() - minY()); }

Rect Rect::integral() const {
  // Rounds outwards: x 0.5 with width 1 spans 0.5 to 1.5 and becomes 0 to 2.
  double x0 = std::floor(minX()), y0 = std::floor(minY());
  return Rect(x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0);
}

AffineTransform AffineTransform::translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
AffineTransform AffineTransform::scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
AffineTransform AffineTransform::rotation(double r) {
  double c = std::cos(r), s = std::sin(r);
  return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const {
  return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
          c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

// The new step goes on the left, so it acts before this transform: scale(2, 2).translated(10, 0)
// has tx = 10 * 2 = 20.
AffineTransform AffineTransform::translated(double x, double y) const { return translation(x, y).concat(*this); }
AffineTransform AffineTransform::scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
AffineTransform AffineTransform::rotated(double r) const { return rotation(r).concat(*this); }

AffineTransform AffineTransform::inverted() const {
  double det = a * d - b * c;
  // A near-zero determinant means the plane collapses to a line or point, and dividing by it would
  // blow up.
  if (std::fabs(det) < 1e-12) return {};
  AffineTransform r;
  r.a = d / det;
  r.b = -b / det;
  r.c = -c / det;
  r.d = a / det;
  r.tx = (c * ty - d * tx) / det;
  r.ty = (b * tx - a * ty) / det;
  return r;
}

Point AffineTransform::apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

Size AffineTransform::apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }

Rect AffineTransform::apply(const Rect& r) const {
  // All four corners are needed, since after a rotation or skew any of them can be the outermost.
  Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}), apply(Point{r.minX(), r.maxY()}),
                apply(Point{r.maxX(), r.maxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const Point& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

static std::string num(double v) {
  char buf[32];
  // Tiny values print as 0, which hides rounding noise and "-0"; %g keeps six significant digits.
  std::snprintf(buf, sizeof buf, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
  return buf;
}

std::string toString(Point p) { return "{" + num(p.x) + ", " + num(p.y) + "}"; }
std::string toString(Size s) { return "{" + num(s.width) + ", " + num(s.height) + "}"; }
std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }

}  // namespace platform::ui
