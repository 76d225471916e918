// Turns SDL's mouse, wheel and keyboard events into what the tablet would
// deliver: touches through the windows' touch delivery (and so the gesture
// recognisers), scrolls of the scroll view under the pointer, typing,
// Return, Backspace, Tab and Escape for the first responder, copy and paste
// through the desktop clipboard, a pinch while Ctrl is held and a rotation
// while Shift is held (both delivered at every move of the drag); a Ctrl-click
// that does not drag is a two-finger tap.
// Main thread only; owned by SdlDisplay.
#pragma once

#include <SDL.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class Window;
class View;
class TwoFingerGestureRecognizer;

class SdlInput {
 public:
  // `toScreen` maps window pixels to screen points; `rotate` turns the device.
  SdlInput(std::function<Point(int x, int y)> toScreen, std::function<void()> rotate);

  void handle(const SDL_Event& e);

  // Points scrolled per wheel notch.
  static constexpr double kWheelStep = 40;
  // Vertical drag (points) that doubles or halves a pinch.
  static constexpr double kPinchDoubling = 150;
  // Horizontal drag (points) that turns a rotation by a quarter turn
  // (rightwards clockwise).
  static constexpr double kQuarterTurnDrag = 150;

 private:
  void press(const SDL_MouseButtonEvent& e);
  void move(const SDL_MouseMotionEvent& e);
  void release(const SDL_MouseButtonEvent& e);
  void wheel(const SDL_MouseWheelEvent& e);
  void key(const SDL_KeyboardEvent& e);
  void text(const char* utf8);
  // Starts a two-finger gesture at `p` (screen points) over `hit` when a
  // modifier asks for one and a recogniser takes it.
  bool beginTwoFingers(View* hit, Window& w, Point p);
  // A tap of two fingers at `p` (screen points).
  void twoFingerTap(Point p);

  std::function<Point(int, int)> toScreen_;
  std::function<void()> rotate_;
  // The touch under way: its window (kept alive) and last point.
  std::shared_ptr<Window> touchWindow_;
  Point last_;
  int touchFingers_ = 1;
  // A Ctrl-drag pinch or Shift-drag rotation under way: its recogniser.
  std::weak_ptr<TwoFingerGestureRecognizer> twoFinger_;
  bool rotating_ = false;
  Point twoFingerStart_;
  bool ctrlHeld_ = false;
  bool shiftHeld_ = false;
};

}  // namespace platform::ui
