// Turns SDL's mouse, wheel and keyboard events into what the tablet would
// deliver: touches through the windows' touch delivery (and so the gesture
// recognisers), scrolls of the scroll view under the pointer, typing,
// Return, Backspace, Tab and Escape for the first responder, copy and paste
// through the desktop clipboard, and a pinch while Ctrl is held.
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

class SdlInput {
 public:
  // `toScreen` maps window pixels to screen points; `rotate` turns the device.
  SdlInput(std::function<Point(int x, int y)> toScreen, std::function<void()> rotate);

  void handle(const SDL_Event& e);

  // Points scrolled per wheel notch.
  static constexpr double kWheelStep = 40;
  // Vertical drag (points) that doubles or halves a pinch.
  static constexpr double kPinchDoubling = 150;

 private:
  void press(const SDL_MouseButtonEvent& e);
  void move(const SDL_MouseMotionEvent& e);
  void release(const SDL_MouseButtonEvent& e);
  void wheel(const SDL_MouseWheelEvent& e);
  void key(const SDL_KeyboardEvent& e);
  void text(const char* utf8);

  std::function<Point(int, int)> toScreen_;
  std::function<void()> rotate_;
  // The touch under way: its window (kept alive) and last point.
  std::shared_ptr<Window> touchWindow_;
  Point last_;
  // A Ctrl-drag pinch under way: the view whose pinch recogniser it drives.
  std::weak_ptr<View> pinchView_;
  Point pinchStart_;
  std::vector<double> pinchScales_;
  bool ctrlHeld_ = false;
};

}  // namespace platform::ui
