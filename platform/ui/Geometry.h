// Plane geometry of the screen layer: points, sizes, rectangles, edge insets
// and affine transforms, in points with the origin at the top left and y
// growing downwards. Value types; any thread.
#pragma once

#include <string>

namespace platform::ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}
  bool operator==(const Rect&) const = default;

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  // Edges of the rectangle made positive (a negative width counts leftwards).
  double minX() const;
  double maxX() const;
  double minY() const;
  double maxY() const;
  double midX() const { return (minX() + maxX()) / 2; }
  double midY() const { return (minY() + maxY()) / 2; }
  Point center() const { return {midX(), midY()}; }

  bool isEmpty() const { return size.width == 0 || size.height == 0; }
  // Half-open: the maximum edges are outside.
  bool contains(Point p) const;
  bool contains(const Rect& r) const;
  bool intersects(const Rect& r) const;
  Rect intersection(const Rect& r) const;  // empty Rect() when apart
  Rect unionWith(const Rect& r) const;
  Rect offsetBy(double dx, double dy) const;
  Rect insetBy(double dx, double dy) const;
  Rect inset(const EdgeInsets& i) const;
  Rect standardized() const;
  Rect integral() const;
};

// The platform's 2-D transform [a b 0; c d 0; tx ty 1]; points are row
// vectors: x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const AffineTransform&) const = default;

  static AffineTransform identity() { return {}; }
  static AffineTransform translation(double tx, double ty);
  static AffineTransform scale(double sx, double sy);
  static AffineTransform rotation(double radians);

  bool isIdentity() const { return *this == AffineTransform{}; }
  // this, then t (the platform's CGAffineTransformConcat(this, t)).
  AffineTransform concat(const AffineTransform& t) const;
  AffineTransform translated(double x, double y) const;  // translate first, then this
  AffineTransform scaled(double sx, double sy) const;
  AffineTransform rotated(double radians) const;
  // Identity when the transform cannot be inverted.
  AffineTransform inverted() const;
  Point apply(Point p) const;
  Size apply(Size s) const;  // linear part only
  // Bounding box of the transformed rectangle.
  Rect apply(const Rect& r) const;
};

std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);  // "{{x, y}, {w, h}}"

}  // namespace platform::ui
