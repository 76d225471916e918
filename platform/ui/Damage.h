// The parts of the screen that changed since the display last drew them.
// Views report what they change (geometry, appearance, content, subviews);
// a display front end takes the rectangles and redraws only those. Without a
// display nothing is recorded, so headless runs pay one flag test per change.
// Main thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui::damage {

// Starts recording; `wake` runs (on the main thread) each time the screen
// goes from clean to damaged, so the display can schedule one frame. A null
// `wake` stops recording and drops what was recorded.
void track(std::function<void()> wake);
bool isTracking();

// Marks a rectangle of the screen (points), or the whole screen.
void add(const Rect& screenRect);
void addAll();

// The rectangles to redraw since the last call (none when nothing changed),
// clipped to the screen and merged so there are few of them.
std::vector<Rect> take();
bool isPending();

}  // namespace platform::ui::damage
