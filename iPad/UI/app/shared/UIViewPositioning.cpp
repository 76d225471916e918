/*
 * Places a view by writing its layer's anchor point; the two reset helpers also write the centre,
 * while setOrigin leaves the centre alone.
 */
#include "iPad/UI/app/shared/UIViewPositioning.h"

using namespace platform::ui;

void UIViewPositioning::setOrigin(View& v, double x, double y) { v.layer().anchorPoint = Point{x, y}; }

void UIViewPositioning::resetOriginToTopLeft(View& v) {
  v.layer().anchorPoint = Point{0, 0};
  v.setCenter(Point{0, 0});
}

void UIViewPositioning::resetOriginToBottomLeft(View& v) {
  Size s = v.frame().size;
  v.layer().anchorPoint = Point{s.width * 0.5, s.height};
  v.setCenter(Point{s.width * 0.5, s.height});
}
