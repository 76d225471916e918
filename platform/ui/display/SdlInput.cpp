#include "platform/ui/display/SdlInput.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Damage.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// The top-most visible window with a view under `p`, and that view.
Window* windowAt(Point p, View** hit) {
  auto windows = visibleWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    Window* w = *it;
    w->layoutIfNeeded();
    Point inWindow{p.x - w->frame().x(), p.y - w->frame().y()};
    if (View* h = w->hitTest(inWindow)) {
      if (hit) *hit = h;
      return w;
    }
  }
  return nullptr;
}

Point inWindow(const Window& w, Point p) { return {p.x - w.frame().x(), p.y - w.frame().y()}; }

EditableText* editing() { return dynamic_cast<EditableText*>(Responder::currentFirstResponder()); }

bool typeInto(Responder* r, const std::string& text) {
  if (auto* f = dynamic_cast<TextField*>(r)) return f->userType(text);
  if (auto* t = dynamic_cast<TextView*>(r)) return t->userType(text);
  return false;
}

void collectEditable(View* v, std::vector<View*>& out) {
  if (v->isHidden() || !v->isUserInteractionEnabled()) return;
  if (dynamic_cast<TextField*>(v) || dynamic_cast<TextView*>(v)) out.push_back(v);
  for (auto& s : v->subviews()) collectEditable(s.get(), out);
}

// Tab: the next text field or view of the screen (in view order, after the
// one being edited), wrapping round.
void focusNext() {
  std::vector<View*> inputs;
  for (Window* w : visibleWindows()) collectEditable(w, inputs);
  if (inputs.empty()) return;
  auto* current = dynamic_cast<View*>(Responder::currentFirstResponder());
  auto it = std::find(inputs.begin(), inputs.end(), current);
  size_t next = it == inputs.end() ? 0 : size_t(it - inputs.begin() + 1) % inputs.size();
  inputs[next]->becomeFirstResponder();
}

// The recogniser of kind T a modifier-drag drives: the first enabled one on
// the view or above it.
template <typename T>
std::shared_ptr<T> recognizerOf(View* v) {
  for (; v; v = v->superview())
    for (auto& g : v->gestureRecognizers())
      if (auto r = std::dynamic_pointer_cast<T>(g); r && r->isEnabled()) return r;
  return nullptr;
}

}  // namespace

SdlInput::SdlInput(std::function<Point(int, int)> toScreen, std::function<void()> rotate)
    : toScreen_(std::move(toScreen)), rotate_(std::move(rotate)) {}

void SdlInput::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT) press(e.button);
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.which != SDL_TOUCH_MOUSEID && (e.motion.state & SDL_BUTTON_LMASK)) move(e.motion);
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT) release(e.button);
      break;
    case SDL_MOUSEWHEEL:
      wheel(e.wheel);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // The state as of this event: SDL's own is already that of the last
      // event it fetched.
      ctrlHeld_ = (e.key.keysym.mod & KMOD_CTRL) != 0;
      shiftHeld_ = (e.key.keysym.mod & KMOD_SHIFT) != 0;
      if (e.key.keysym.sym == SDLK_LCTRL || e.key.keysym.sym == SDLK_RCTRL) ctrlHeld_ = e.type == SDL_KEYDOWN;
      if (e.key.keysym.sym == SDLK_LSHIFT || e.key.keysym.sym == SDLK_RSHIFT) shiftHeld_ = e.type == SDL_KEYDOWN;
      if (e.type == SDL_KEYDOWN) key(e.key);
      break;
    case SDL_TEXTINPUT:
      text(e.text.text);
      break;
    default:
      break;
  }
}

void SdlInput::press(const SDL_MouseButtonEvent& e) {
  Point p = toScreen_(e.x, e.y);
  View* hit = nullptr;
  Window* w = windowAt(p, &hit);
  if (!w) return;
  if (beginTwoFingers(hit, *w, p)) return;
  touchWindow_ = std::static_pointer_cast<Window>(w->shared_from_this());
  last_ = p;
  // Ctrl held where nothing pinches: the touch is two fingers'.
  touchFingers_ = ctrlHeld_ ? 2 : 1;
  Touch t;
  t.phase = Touch::Phase::Began;
  t.location = t.previousLocation = inWindow(*w, p);
  t.tapCount = std::max<int>(1, e.clicks);
  t.fingers = touchFingers_;
  w->sendTouch(t);
  damage::addAll();
}

void SdlInput::move(const SDL_MouseMotionEvent& e) {
  Point p = toScreen_(e.x, e.y);
  if (auto g = twoFinger_.lock()) {
    if (rotating_)
      g->changeTo((p.x - twoFingerStart_.x) / kQuarterTurnDrag * M_PI / 2);
    else
      g->changeTo(std::pow(2.0, (twoFingerStart_.y - p.y) / kPinchDoubling));
    return;
  }
  if (!touchWindow_ || p == last_) return;
  Touch t;
  t.phase = Touch::Phase::Moved;
  t.previousLocation = inWindow(*touchWindow_, last_);
  t.location = inWindow(*touchWindow_, p);
  t.fingers = touchFingers_;
  last_ = p;
  touchWindow_->sendTouch(t);
}

void SdlInput::release(const SDL_MouseButtonEvent& e) {
  Point p = toScreen_(e.x, e.y);
  if (auto g = twoFinger_.lock()) {
    twoFinger_.reset();
    // A Ctrl-click that did not drag pinched nothing: it is a two-finger tap.
    if (!rotating_ && p == twoFingerStart_) {
      g->finish(true);
      twoFingerTap(p);
      return;
    }
    g->finish();
    return;
  }
  if (!touchWindow_) return;
  auto w = std::move(touchWindow_);
  Touch t;
  t.phase = Touch::Phase::Ended;
  t.previousLocation = inWindow(*w, last_);
  t.location = inWindow(*w, p);
  t.tapCount = std::max<int>(1, e.clicks);
  t.fingers = touchFingers_;
  w->sendTouch(t);
  damage::addAll();
}

void SdlInput::twoFingerTap(Point p) {
  Window* w = windowAt(p, nullptr);
  if (!w) return;
  auto keep = std::static_pointer_cast<Window>(w->shared_from_this());
  Touch t;
  t.phase = Touch::Phase::Began;
  t.location = t.previousLocation = inWindow(*w, p);
  t.fingers = 2;
  w->sendTouch(t);
  t.phase = Touch::Phase::Ended;
  w->sendTouch(t);
  damage::addAll();
}

bool SdlInput::beginTwoFingers(View* hit, Window& w, Point p) {
  std::shared_ptr<TwoFingerGestureRecognizer> g;
  if (ctrlHeld_)
    g = recognizerOf<PinchGestureRecognizer>(hit);
  else if (shiftHeld_)
    g = recognizerOf<RotationGestureRecognizer>(hit);
  if (!g || !g->beginAt(inWindow(w, p))) return false;
  twoFinger_ = g;
  rotating_ = !ctrlHeld_;
  twoFingerStart_ = p;
  return true;
}

void SdlInput::wheel(const SDL_MouseWheelEvent& e) {
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  View* hit = nullptr;
  if (!windowAt(toScreen_(x, y), &hit)) return;
  double sign = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
  for (View* v = hit; v; v = v->superview()) {
    auto* scroll = dynamic_cast<ScrollView*>(v);
    if (!scroll || !scroll->isScrollEnabled()) continue;
    Point from = scroll->contentOffset(), max = scroll->maximumContentOffset();
    EdgeInsets in = scroll->contentInset();
    Point to{std::clamp(from.x + sign * e.x * kWheelStep, -in.left, max.x),
             std::clamp(from.y - sign * e.y * kWheelStep, -in.top, max.y)};
    if (to == from) continue;  // at its end: the one around it may move
    scroll->setContentOffset(to);
    return;
  }
}

void SdlInput::key(const SDL_KeyboardEvent& e) {
  bool ctrl = e.keysym.mod & KMOD_CTRL;
  Responder* r = Responder::currentFirstResponder();
  switch (e.keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      // A dialog in front answers first, as on every desktop.
      if (answerDialogKey(DialogKey::Return)) break;
      if (auto* f = dynamic_cast<TextField*>(r))
        f->userPressReturn();
      else if (auto* t = dynamic_cast<TextView*>(r); t && shiftHeld_)
        t->userInsertLineBreak();
      else if (t)
        t->userPressReturn();
      break;
    case SDLK_BACKSPACE:
      if (auto* f = dynamic_cast<TextField*>(r))
        f->userDeleteBackward();
      else if (auto* t = dynamic_cast<TextView*>(r))
        t->userDeleteBackward();
      break;
    case SDLK_TAB:
      focusNext();
      break;
    case SDLK_ESCAPE:
      if (answerDialogKey(DialogKey::Escape)) break;
      if (r) r->resignFirstResponder();
      break;
    case SDLK_c:
    case SDLK_x:
      // No selection on the tablet's fields here: copy takes the whole text.
      if (ctrl && editing()) {
        if (SDL_SetClipboardText(editing()->text().c_str()) != 0)
          platform::log::line(std::string("could not copy to the clipboard: ") + SDL_GetError());
      }
      break;
    case SDLK_v:
      if (ctrl && SDL_HasClipboardText()) {
        char* clip = SDL_GetClipboardText();
        if (clip) typeInto(r, clip);
        SDL_free(clip);
      }
      break;
    case SDLK_r:
      if (ctrl && rotate_) rotate_();
      break;
    default:
      return;
  }
  damage::addAll();
}

void SdlInput::text(const char* utf8) {
  if (!utf8 || !*utf8) return;
  // Ctrl shortcuts are keys, not text.
  if (ctrlHeld_) return;
  if (typeInto(Responder::currentFirstResponder(), utf8)) damage::addAll();
}

}  // namespace platform::ui
