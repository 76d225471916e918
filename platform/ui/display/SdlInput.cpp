/*
 * Sorts SDL events by type and passes them to the router, which decides their effect. Mouse
 * positions first go through the toScreen callback, so the router sees screen points instead of
 * window pixels. Key events also refresh three held-modifier flags, which later mouse presses, key
 * presses and typed text depend on, so events must arrive in the order they happened. Where input
 * may have changed what is shown, the whole screen is marked as damaged, which gets a frame drawn.
 */
#include "platform/ui/display/SdlInput.h"

#include "platform/ui/Damage.h"

namespace platform::ui {

SdlInput::SdlInput(std::function<Point(int, int)> toScreen, std::function<void()> rotate)
    : toScreen_(std::move(toScreen)), router_(std::move(rotate)) {}

// Built from the flags the last key event left, since SDL's mouse button events carry no modifier
// state.
unsigned SdlInput::modifiers() const {
  unsigned m = KeyModifier::None;
  if (ctrlHeld_) m |= KeyModifier::Ctrl;
  if (shiftHeld_) m |= KeyModifier::Shift;
  if (altHeld_) m |= KeyModifier::Alt;
  return m;
}

void SdlInput::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      // SDL also reports touches as mouse events under this id; they are skipped here.
      if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT) {
        router_.press(toScreen_(e.button.x, e.button.y), e.button.clicks, modifiers());
        damage::addAll();
      }
      break;
    case SDL_MOUSEMOTION:
      // Motion counts only while the left button is down, so plain hovering never reaches the
      // router.
      if (e.motion.which != SDL_TOUCH_MOUSEID && (e.motion.state & SDL_BUTTON_LMASK))
        router_.move(toScreen_(e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT) {
        router_.release(toScreen_(e.button.x, e.button.y), e.button.clicks);
        damage::addAll();
      }
      break;
    case SDL_MOUSEWHEEL: {
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      // SDL counts a notch away from the person as +1 upwards.
      double sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      // The vertical sign is turned over: one notch away from the person gives -1, or +1 when the
      // direction is flipped.
      router_.wheel(toScreen_(x, y), sign * e.wheel.x, -sign * e.wheel.y);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // The state as of this event: SDL's own is already that of the last
      // event it fetched.
      ctrlHeld_ = (e.key.keysym.mod & KMOD_CTRL) != 0;
      shiftHeld_ = (e.key.keysym.mod & KMOD_SHIFT) != 0;
      altHeld_ = (e.key.keysym.mod & KMOD_ALT) != 0;
      // A modifier's own press or release overrides what the mod field said about it.
      if (e.key.keysym.sym == SDLK_LCTRL || e.key.keysym.sym == SDLK_RCTRL) ctrlHeld_ = e.type == SDL_KEYDOWN;
      if (e.key.keysym.sym == SDLK_LSHIFT || e.key.keysym.sym == SDLK_RSHIFT) shiftHeld_ = e.type == SDL_KEYDOWN;
      if (e.key.keysym.sym == SDLK_LALT || e.key.keysym.sym == SDLK_RALT) altHeld_ = e.type == SDL_KEYDOWN;
      // Releases only update the flags above.
      if (e.type == SDL_KEYDOWN) key(e.key);
      break;
    case SDL_TEXTINPUT:
      // Ctrl shortcuts are keys, not text.
      if (!ctrlHeld_ && router_.text(e.text.text)) damage::addAll();
      break;
    default:
      break;
  }
}

void SdlInput::key(const SDL_KeyboardEvent& e) {
  KeyPress k;
  k.modifiers = modifiers();
  switch (e.keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      k.key = Key::Return;
      break;
    case SDLK_ESCAPE:
      k.key = Key::Escape;
      break;
    case SDLK_BACKSPACE:
      k.key = Key::Backspace;
      break;
    case SDLK_DELETE:
      k.key = Key::Delete;
      break;
    case SDLK_TAB:
      k.key = Key::Tab;
      break;
    case SDLK_SPACE:
      k.key = Key::Space;
      break;
    case SDLK_UP:
      k.key = Key::Up;
      break;
    case SDLK_DOWN:
      k.key = Key::Down;
      break;
    case SDLK_LEFT:
      k.key = Key::Left;
      break;
    case SDLK_RIGHT:
      k.key = Key::Right;
      break;
    case SDLK_PAGEUP:
      k.key = Key::PageUp;
      break;
    case SDLK_PAGEDOWN:
      k.key = Key::PageDown;
      break;
    case SDLK_HOME:
      k.key = Key::Home;
      break;
    case SDLK_END:
      k.key = Key::End;
      break;
    default:
      // Letters without Ctrl stop here, because they arrive as SDL_TEXTINPUT. With Ctrl, SDLK_c is
      // 2 past SDLK_a and becomes 'c'.
      if (!ctrlHeld_ || e.keysym.sym < SDLK_a || e.keysym.sym > SDLK_z) return;
      k.key = Key::Letter;
      k.letter = char('a' + (e.keysym.sym - SDLK_a));
      break;
  }
  if (router_.key(k)) damage::addAll();
}

}  // namespace platform::ui
