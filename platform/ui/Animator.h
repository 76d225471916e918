// The in-between frames of animation blocks (View::animate, and
// beginAnimations ... commitAnimations) for a display.
//
// Without a display an animation's changes apply at once and nothing more
// happens, so headless runs and PNG snapshots see only end states. While a
// display tracks damage, the views whose place, size, transform or alpha
// change inside a block are drawn moving from how they looked to their new
// values over the block's delay and duration (eased in and out); the model
// values (what code and hit-testing read) are the new ones from the start.
// The display asks for frames while anything moves and goes idle after.
//
// Threads: main thread only (as the views). The View setters and the
// animation blocks feed it; the renderer and the display read it.
#pragma once

#include "platform/ui/Geometry.h"

namespace platform::ui {
class View;
}

namespace platform::ui::animator {

// How a view is drawn: its placement and alpha.
struct Look {
  Point center;
  Rect bounds;
  AffineTransform transform;
  double alpha = 1;
  bool operator==(const Look&) const = default;
};

// A block opens before its changes and closes after them with its timing.
// Blocks nest; a block without a display, or one closed with no time to
// run, animates nothing.
void openBlock();
void closeBlock(double duration, double delay);
// Drops blocks left open (the test reset of the animation log).
void dropOpenBlocks();

// Called by a view in a window before one of its animatable values changes.
void willChange(const View& v);

// True while some view is drawn in between.
bool isRunning();
// The look of `v` now when it is moving; false when it is drawn as it is.
bool presented(const View& v, Look* out);
// Once a frame: marks the screen areas of moving views damaged (one last
// time when a move has ended, so its end is drawn) and forgets ended ones.
// Returns whether another frame is wanted.
bool step();

// The eased progress of a move at `t` in [0, 1].
double ease(double t);
// `from` and `to` mixed at progress `p` (rotation the short way round).
Look mix(const Look& from, const Look& to, double p);

}  // namespace platform::ui::animator
