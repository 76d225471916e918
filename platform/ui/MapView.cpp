/*
 * Maps between coordinates and view points through one region, a centre and a span, and paints a
 * made-up map from it. Both conversions, the drawing and the dragging take their scale from
 * effectiveSpan, so they agree on where a coordinate lies. A drag computes a new centre and goes
 * through setRegion, which stores it, asks for a redraw and tells the delegate.
 */
#include "platform/ui/MapView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/Font.h"
#include "platform/ui/Graphics.h"

namespace platform::ui {

MapView::MapView(Rect frame) : View(frame) {
  setClipsToBounds(true);
  setUserInteractionEnabled(true);
}

std::string MapView::describe() const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "center=(%.6f, %.6f) span=(%.6f, %.6f) annotations=%zu", region_.center.latitude,
                region_.center.longitude, region_.span.latitudeDelta, region_.span.longitudeDelta,
                annotations_.size());
  return buf;
}

void MapView::setMapType(MapType t) {
  mapType_ = t;
  setNeedsDisplay();
}

// Fills in a missing side of the span by the view's aspect: a longitude delta of 0.02 alone in a
// 320 by 480 view gives a latitude delta of 0.02 * 480 / 320 = 0.03. With neither side given both
// become 0.009. An empty view counts as 1 point, so the aspect never divides by zero.
CoordinateSpan MapView::effectiveSpan() const {
  CoordinateSpan s = region_.span;
  double w = bounds().width() > 0 ? bounds().width() : 1, h = bounds().height() > 0 ? bounds().height() : 1;
  if (s.latitudeDelta <= 0 && s.longitudeDelta <= 0) s = {0.009, 0.009};
  if (s.longitudeDelta <= 0) s.longitudeDelta = s.latitudeDelta * w / h;
  if (s.latitudeDelta <= 0) s.latitudeDelta = s.longitudeDelta * h / w;
  return s;
}

void MapView::setRegion(const CoordinateRegion& region, bool animated) {
  // An invalid centre leaves the region as it was, with no redraw and no delegate call. The span
  // is stored as given, zeros included; effectiveSpan resolves them on use.
  if (!isValidCoordinate(region.center)) return;
  region_ = region;
  setNeedsDisplay();
  if (delegate_) delegate_->mapViewRegionDidChange(*this, animated);
}

void MapView::setCenterCoordinate(Coordinate2D c, bool animated) {
  CoordinateRegion r = region_;
  r.center = c;
  setRegion(r, animated);
}

void MapView::setShowsUserLocation(bool shows) {
  showsUserLocation_ = shows;
  setNeedsDisplay();
}

Coordinate2D MapView::userLocationCoordinate() const {
  if (!showsUserLocation_) return kInvalidCoordinate;
  // A temporary manager that never starts updating is enough: location() reads the shared position
  // and permission.
  LocationManager probe;
  auto l = probe.location();
  return l ? l->coordinate : kInvalidCoordinate;
}

void MapView::addAnnotation(const PointAnnotation& a) {
  annotations_.push_back(a);
  setNeedsDisplay();
}

// Latitude grows northwards but y grows downwards, hence the minus in the second line. In a 320
// wide view with a span of 0.02, a point 0.005 east of the centre gets x = 160 + 0.25 * 320 = 240.
Point MapView::convertCoordinateToPoint(Coordinate2D c) const {
  CoordinateSpan s = effectiveSpan();
  Rect b = bounds();
  return {b.width() / 2 + (c.longitude - region_.center.longitude) / s.longitudeDelta * b.width(),
          b.height() / 2 - (c.latitude - region_.center.latitude) / s.latitudeDelta * b.height()};
}

Coordinate2D MapView::convertPointToCoordinate(Point p) const {
  CoordinateSpan s = effectiveSpan();
  Rect b = bounds();
  return {region_.center.latitude - (p.y - b.height() / 2) / b.height() * s.latitudeDelta,
          region_.center.longitude + (p.x - b.width() / 2) / b.width() * s.longitudeDelta};
}

void MapView::draw(GraphicsContext& g, const Rect& b) const {
  const bool aerial = mapType_ != MapType::Standard;
  g.fillRect(b, aerial ? Color::rgb255(58, 84, 56) : Color::rgb255(242, 239, 233));
  CoordinateSpan s = effectiveSpan();
  // Blocks and roads at fixed coordinates: a step of a quarter span,
  // aligned on whole multiples so that they stay put on the ground.
  double stepLat = s.latitudeDelta / 4, stepLon = s.longitudeDelta / 4;
  Coordinate2D topLeft = convertPointToCoordinate({0, 0});
  // The first multiple north of the top edge: with a step of 0.25 and a top latitude of 10.6,
  // floor(42.4 + 1) * 0.25 = 10.75. The longitude below rounds down instead, to the west of the
  // left edge.
  double lat0 = std::floor(topLeft.latitude / stepLat + 1) * stepLat;
  double lon0 = std::floor(topLeft.longitude / stepLon) * stepLon;
  for (int i = -1; i < 6; ++i) {
    for (int j = -1; j < 6; ++j) {
      Coordinate2D c{lat0 - i * stepLat, lon0 + j * stepLon};
      Point p = convertCoordinateToPoint(c);
      Point q = convertCoordinateToPoint({c.latitude - stepLat, c.longitude + stepLon});
      // The colour follows the cell's index on the ground, not its place in the loop, so a block
      // keeps it while the map is dragged. Indices 43 and 82 give 1333 + 1394 = 2727, divisible by
      // 3, hence the first standard colour.
      long cell = std::lround(c.latitude / stepLat) * 31 + std::lround(c.longitude / stepLon) * 17;
      Color block = aerial ? ((cell & 1) ? Color::rgb255(72, 98, 64) : Color::rgb255(90, 104, 78))
                           : ((cell % 3 == 0) ? Color::rgb255(205, 230, 190) : Color::rgb255(232, 228, 220));
      g.fillRect(Rect(p.x + 8, p.y + 8, q.x - p.x - 16, q.y - p.y - 16), block);
    }
  }
  Color road = aerial ? Color::rgb255(200, 190, 120) : Color::whiteColor();
  for (int i = -1; i < 6; ++i) {
    double y = convertCoordinateToPoint({lat0 - i * stepLat, 0}).y;
    double x = convertCoordinateToPoint({0, lon0 + i * stepLon}).x;
    g.line({b.x(), y}, {b.maxX(), y}, road, 6);
    g.line({x, b.y()}, {x, b.maxY()}, road, 6);
  }
  if (mapType_ != MapType::Satellite) {
    Point a = convertCoordinateToPoint({lat0 + stepLat, lon0 - stepLon});
    Point c = convertCoordinateToPoint({lat0 - 5 * stepLat, lon0 + 5 * stepLon});
    g.line(a, c, Color::rgb255(250, 200, 90), 10);
  }
  for (const PointAnnotation& an : annotations_) {
    Point p = convertCoordinateToPoint(an.coordinate);
    g.line({p.x, p.y}, {p.x, p.y - 22}, Color::rgb255(90, 90, 90), 3);
    g.fillEllipse(Rect(p.x - 9, p.y - 38, 18, 18), Color::rgb255(220, 40, 40));
    g.strokeEllipse(Rect(p.x - 9, p.y - 38, 18, 18), Color::rgb255(120, 10, 10), 1.5);
    if (!an.title.empty())
      g.drawText(an.title, Rect(p.x - 100, p.y - 62, 200, 20), Font::boldSystem(14), Color::black(),
                 TextAlignment::Center);
  }
  Coordinate2D me = userLocationCoordinate();
  if (isValidCoordinate(me)) {
    Point p = convertCoordinateToPoint(me);
    g.fillEllipse(Rect(p.x - 14, p.y - 14, 28, 28), Color::rgb255(0, 122, 255).withAlpha(0.2));
    g.fillEllipse(Rect(p.x - 8, p.y - 8, 16, 16), Color::whiteColor());
    g.fillEllipse(Rect(p.x - 6, p.y - 6, 12, 12), Color::rgb255(0, 122, 255));
  }
  char text[96];
  std::snprintf(text, sizeof text, "%.5f, %.5f", region_.center.latitude, region_.center.longitude);
  g.fillRoundedRect(Rect(b.x() + 8, b.maxY() - 30, 190, 22), 4, Color::white(1, 0.75));
  g.drawText(text, Rect(b.x() + 14, b.maxY() - 30, 180, 22), Font::system(13), Color::darkGray());
}

void MapView::touchesBegan(const Touch&) { dragging_ = scrollEnabled; }

void MapView::touchesMoved(const Touch& t) {
  if (!dragging_) return;
  Point now = t.locationInView(this);
  Point before = convertPointFrom(t.previousLocation, nullptr);
  CoordinateSpan s = effectiveSpan();
  CoordinateRegion r = region_;
  // The centre moves against the finger: 32 points to the right in a 320 wide view with a span of
  // 0.02 takes 0.002 off the longitude.
  r.center.longitude -= (now.x - before.x) / bounds().width() * s.longitudeDelta;
  r.center.latitude += (now.y - before.y) / bounds().height() * s.latitudeDelta;
  // These corrections keep the centre valid, as setRegion would ignore it otherwise: latitude
  // stops at the poles, while longitude wraps, 180.5 becoming -179.5.
  r.center.latitude = std::clamp(r.center.latitude, -90.0, 90.0);
  if (r.center.longitude > 180) r.center.longitude -= 360;
  if (r.center.longitude < -180) r.center.longitude += 360;
  setRegion(r, false);
}

void MapView::touchesEnded(const Touch&) { dragging_ = false; }

}  // namespace platform::ui
