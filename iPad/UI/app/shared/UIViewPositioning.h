// Moves a view's anchor point and centre together, for screens that place
// a view by one of its corners.
//
// Threads: main thread only.
#pragma once

#include "platform/ui/View.h"

class UIViewPositioning {
 public:
  // The layer's anchor point becomes (x, y).
  static void setOrigin(platform::ui::View& v, double x, double y);
  // Anchor point (0, 0) and centre (0, 0).
  static void resetOriginToTopLeft(platform::ui::View& v);
  static void resetOriginToTopRight(platform::ui::View& v) { resetOriginToTopLeft(v); }
  // With w, h the frame's size: anchor point and centre (w / 2, h).
  static void resetOriginToBottomLeft(platform::ui::View& v);
};
