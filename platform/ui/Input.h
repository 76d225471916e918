// The window's input path for a desktop person: the pointer (its left
// button a finger), the wheel and the keyboard, turned into what the screens
// take. The desktop window (display/SdlInput) feeds it from the window
// system, and the test harness feeds it the same events, so a test that
// passes went the way a person's hand goes.
//
// - The pointer: a press, its moves and the release are one touch through
//   Window::sendTouch (gesture recognisers see it). With Ctrl held a press on
//   a pinch recogniser's view pinches as it drags (down to shrink), with
//   Shift a rotation's turns (rightwards clockwise); a Ctrl-click that does
//   not drag is a tap of two fingers. A press gives the keyboard focus to the
//   control under it that takes keys (a picker, a slider...), or takes it away.
//   In the text being edited a click puts the caret and a drag selects.
// - The wheel: the innermost view under the pointer that takes it (View::wheel:
//   a picker's wheel turns a row a notch, a scroll view moves) and can still
//   move; otherwise the one around it.
// - Keys: Return and Escape answer the dialog in front first; then the
//   control with the keyboard focus takes arrows, pages, Home, End and Space
//   (View::keyDown); then the field being typed into: Return, Backspace and
//   Delete (the selection, or a character beside the caret), Left, Right,
//   Home and End (Ctrl: the text's ends), in a text view Up and Down, all
//   selecting with Shift, Escape (stops typing), Ctrl+A (selects all),
//   Ctrl+C (copies the selection, or the whole text when none), Ctrl+X
//   (cuts the selection), Ctrl+V (pastes over it); a secret is not copied.
//   Tab moves to the next text field; Ctrl+R turns the tablet. Text goes to
//   the field being typed into, at its caret, over its selection. A field under another window (a call's page
//   over the dial pad) takes no keys nor text until it is in sight again.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class Responder;
class View;
class Window;
class TwoFingerGestureRecognizer;

enum class Key {
  Return,
  Escape,
  Backspace,
  Delete,
  Tab,
  Space,
  Up,
  Down,
  Left,
  Right,
  PageUp,
  PageDown,
  Home,
  End,
  // A letter with Ctrl (copy, cut, paste, turn): KeyPress::letter says which.
  Letter
};

namespace KeyModifier {
enum : unsigned { None = 0, Shift = 1, Ctrl = 2, Alt = 4 };
}

struct KeyPress {
  Key key = Key::Return;
  unsigned modifiers = KeyModifier::None;
  char letter = 0;  // lower case, for Key::Letter
  bool shift() const { return modifiers & KeyModifier::Shift; }
  bool ctrl() const { return modifiers & KeyModifier::Ctrl; }
};

// The view the keys go to (a control a press chose); null when none. A view
// no longer on screen, or under something else, has lost it.
View* keyFocus();
void setKeyFocus(View* v);
// Forgets the focus (tests start clean).
void resetKeyFocus();

// The top-most visible window with a view under `p` (screen points), and
// that view.
Window* windowUnder(Point p, View** hit);

class InputRouter {
 public:
  // What turning the tablet (Ctrl+R) does; empty: nothing.
  explicit InputRouter(std::function<void()> rotate = {});
  ~InputRouter();
  InputRouter(const InputRouter&) = delete;
  InputRouter& operator=(const InputRouter&) = delete;

  // Screen points; `clicks` counts a double click as 2; `modifiers` are the
  // keys held at the press.
  void press(Point p, int clicks = 1, unsigned modifiers = KeyModifier::None);
  void move(Point p);
  void release(Point p, int clicks = 1);
  bool pressed() const { return touchWindow_ != nullptr || twoFingerActive(); }
  // The wheel at `p`: `notchesRight` and `notchesDown` (rolled towards the
  // person: the content moves up, a wheel shows later rows). False when
  // nothing under `p` moved.
  bool wheel(Point p, double notchesRight, double notchesDown);
  // A key pressed; false when nothing took it.
  bool key(const KeyPress& k);
  // Typed text (UTF-8); false when nothing took it.
  bool text(const std::string& utf8);

  // Points scrolled per notch where a view scrolls freely.
  static constexpr double kWheelStep = 40;
  // Vertical drag (points) that doubles or halves a pinch.
  static constexpr double kPinchDoubling = 150;
  // Horizontal drag (points) that turns a rotation by a quarter turn.
  static constexpr double kQuarterTurnDrag = 150;

 private:
  bool twoFingerActive() const;
  bool beginTwoFingers(View* hit, Window& w, Point p, unsigned modifiers);
  void twoFingerTap(Point p);

  std::function<void()> rotate_;
  std::shared_ptr<Window> touchWindow_;
  Point last_;
  int fingers_ = 1;
  std::weak_ptr<TwoFingerGestureRecognizer> twoFinger_;
  bool rotating_ = false;
  Point twoFingerStart_;
  // Space taken by a focused control (a switch) also arrives as text: that
  // text is not typed.
  bool swallowSpace_ = false;
};

}  // namespace platform::ui
