// Turns SDL's mouse, wheel and keyboard events into the window's input path
// (platform/ui/Input.h), which does what the tablet would with them: the
// left button a finger, Ctrl and Shift drags a pinch and a rotation, the
// wheel, keys for dialogs, the focused control and the field being typed
// into, and typed text.
// Main thread only; owned by SdlDisplay.
#pragma once

#include <SDL.h>

#include <functional>

#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"

namespace platform::ui {

class SdlInput {
 public:
  // `toScreen` maps window pixels to screen points; `rotate` turns the device.
  SdlInput(std::function<Point(int x, int y)> toScreen, std::function<void()> rotate);

  void handle(const SDL_Event& e);

  static constexpr double kWheelStep = InputRouter::kWheelStep;
  static constexpr double kPinchDoubling = InputRouter::kPinchDoubling;
  static constexpr double kQuarterTurnDrag = InputRouter::kQuarterTurnDrag;

 private:
  unsigned modifiers() const;
  void key(const SDL_KeyboardEvent& e);

  std::function<Point(int, int)> toScreen_;
  InputRouter router_;
  bool ctrlHeld_ = false;
  bool shiftHeld_ = false;
  bool altHeld_ = false;
};

}  // namespace platform::ui
