// The platform's map view, drawn without map data: a plain map picture of
// the visible region (a graticule every quarter of the span, a few roads and
// blocks placed by coordinate, so that moving the map moves the picture),
// the user's own position as a blue dot, point annotations as red pins and
// the centre's coordinate in the corner. Dragging moves the map; snapshots
// are taken with the renderer (Renderer.h) like any view.
//
// Threads: main thread only.
// Ownership: a view of the view tree; the delegate is borrowed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/LocationManager.h"
#include "platform/ui/View.h"

namespace platform::ui {

struct CoordinateSpan {
  double latitudeDelta = 0, longitudeDelta = 0;
};

struct CoordinateRegion {
  Coordinate2D center;
  CoordinateSpan span;
};

struct PointAnnotation {
  Coordinate2D coordinate;
  std::string title;
};

class MapView;

class MapViewDelegate {
 public:
  virtual ~MapViewDelegate() = default;
  virtual void mapViewRegionDidChange(MapView&, bool /*animated*/) {}
};

class MapView : public View {
 public:
  enum class MapType { Standard = 0, Satellite = 1, Hybrid = 2 };

  explicit MapView(Rect frame = {});
  const char* className() const override { return "MapView"; }
  std::string describe() const override;

  MapViewDelegate* delegate() const { return delegate_; }
  void setDelegate(MapViewDelegate* d) { delegate_ = d; }
  MapType mapType() const { return mapType_; }
  void setMapType(MapType t);
  bool zoomEnabled = true;
  bool scrollEnabled = true;

  const CoordinateRegion& region() const { return region_; }
  // A span of 0 in one direction is taken from the other at the view's
  // aspect (as the platform fits a region to the view).
  void setRegion(const CoordinateRegion& region, bool animated);
  Coordinate2D centerCoordinate() const { return region_.center; }
  void setCenterCoordinate(Coordinate2D c, bool animated);

  // The user's own position, shown while showsUserLocation is on (read from
  // the device's position, LocationManager.h). Invalid when unknown.
  bool showsUserLocation() const { return showsUserLocation_; }
  void setShowsUserLocation(bool shows);
  Coordinate2D userLocationCoordinate() const;

  void addAnnotation(const PointAnnotation& a);
  const std::vector<PointAnnotation>& annotations() const { return annotations_; }

  // Where a coordinate lies in the view, and back.
  Point convertCoordinateToPoint(Coordinate2D c) const;
  Coordinate2D convertPointToCoordinate(Point p) const;

  void draw(GraphicsContext& g, const Rect& bounds) const override;
  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;

 private:
  CoordinateSpan effectiveSpan() const;
  MapViewDelegate* delegate_ = nullptr;
  MapType mapType_ = MapType::Standard;
  CoordinateRegion region_{{0, 0}, {0.009, 0.009}};
  bool showsUserLocation_ = false;
  std::vector<PointAnnotation> annotations_;
  bool dragging_ = false;
};

}  // namespace platform::ui
