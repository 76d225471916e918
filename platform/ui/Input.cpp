#include "platform/ui/Input.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

std::weak_ptr<View> g_focus;

Point inWindow(const Window& w, Point p) { return {p.x - w.frame().x(), p.y - w.frame().y()}; }

bool shownInTree(const View* v) {
  for (; v; v = v->superview())
    if (v->isHidden() || v->alpha() < 0.01) return false;
  return true;
}

// Whether keys reach `v` at all: it is shown in a visible window and no
// window shown above its own stands over its middle (a call's page over the
// dial pad keeps the dial pad's field from the keys until it goes).
bool inSight(View* v) {
  if (!v || !v->window() || v->window()->isHidden() || !shownInTree(v)) return false;
  Window* own = v->window();
  Point mid = v->convertPoint({v->bounds().midX(), v->bounds().midY()}, nullptr);
  Point onScreen{mid.x + own->frame().x(), mid.y + own->frame().y()};
  auto windows = visibleWindows();
  auto at = std::find(windows.begin(), windows.end(), own);
  if (at == windows.end()) return false;
  for (auto above = at + 1; above != windows.end(); ++above) {
    (*above)->layoutIfNeeded();
    if ((*above)->hitTest(inWindow(**above, onScreen))) return false;
  }
  return true;
}

// The field being typed into, while it is in sight; null otherwise.
Responder* typingTarget() {
  Responder* r = Responder::currentFirstResponder();
  return inSight(dynamic_cast<View*>(r)) ? r : nullptr;
}

bool typeInto(Responder* r, const std::string& text) {
  if (auto* f = dynamic_cast<TextField*>(r)) return f->userType(text);
  if (auto* t = dynamic_cast<TextView*>(r)) return t->userType(text);
  return false;
}

// Whether a view takes keys and clicks: shown, in a visible window,
// and a click at its middle would reach it (nothing stands over it).
bool reachable(View* v) {
  if (!v || !v->window() || v->window()->isHidden() || !shownInTree(v) || !v->isUserInteractionEnabled()) return false;
  Window* w = v->window();
  Point mid = v->convertPoint({v->bounds().midX(), v->bounds().midY()}, nullptr);
  Point onScreen{mid.x + w->frame().x(), mid.y + w->frame().y()};
  View* hit = nullptr;
  return windowUnder(onScreen, &hit) == w && hit && (hit == v || hit->isDescendantOf(v));
}

void collectEditable(View* v, std::vector<View*>& out) {
  if (v->isHidden() || !v->isUserInteractionEnabled()) return;
  if (dynamic_cast<TextField*>(v) || dynamic_cast<TextView*>(v)) out.push_back(v);
  for (auto& s : v->subviews()) collectEditable(s.get(), out);
}

// Tab: the next text field or view of the screen (in view order, after the
// one being edited), wrapping round.
bool focusNextField() {
  std::vector<View*> inputs;
  for (Window* w : visibleWindows()) collectEditable(w, inputs);
  // Only a field a click could reach: one under a sheet or a dialog in
  // front (a meeting form over the meetings tab) is not the next field.
  inputs.erase(std::remove_if(inputs.begin(), inputs.end(), [](View* v) { return !reachable(v); }), inputs.end());
  if (inputs.empty()) return false;
  auto* current = dynamic_cast<View*>(Responder::currentFirstResponder());
  auto it = std::find(inputs.begin(), inputs.end(), current);
  size_t next = it == inputs.end() ? 0 : size_t(it - inputs.begin() + 1) % inputs.size();
  setKeyFocus(nullptr);
  return inputs[next]->becomeFirstResponder();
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

// The view that takes keys after a press on `hit`: the first one from it
// outwards that takes the focus.
View* focusTakerOf(View* hit) {
  for (View* v = hit; v; v = v->superview()) {
    if (v->acceptsKeyFocus()) return v;
    // A field takes its keys as the first responder (typing, Return).
    if (v->canBecomeFirstResponder()) return nullptr;
  }
  return nullptr;
}

}  // namespace

bool View::hasKeyFocus() const { return g_focus.lock().get() == this; }

View* keyFocus() {
  auto v = g_focus.lock();
  return v && reachable(v.get()) ? v.get() : nullptr;
}

void setKeyFocus(View* v) {
  UI_MAIN_THREAD();
  auto old = g_focus.lock();
  if (old.get() == v) return;
  g_focus = v ? v->weak_from_this() : std::weak_ptr<View>();
  if (old) old->keyFocusChanged();
  if (v) v->keyFocusChanged();
}

void resetKeyFocus() { g_focus.reset(); }

Window* windowUnder(Point p, View** hit) {
  auto windows = visibleWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    Window* w = *it;
    w->layoutIfNeeded();
    if (View* h = w->hitTest(inWindow(*w, p))) {
      if (hit) *hit = h;
      return w;
    }
  }
  return nullptr;
}

InputRouter::InputRouter(std::function<void()> rotate) : rotate_(std::move(rotate)) {}

InputRouter::~InputRouter() = default;

bool InputRouter::twoFingerActive() const { return !twoFinger_.expired(); }

void InputRouter::press(Point p, int clicks, unsigned modifiers) {
  UI_MAIN_THREAD();
  View* hit = nullptr;
  Window* w = windowUnder(p, &hit);
  if (!w) return;
  if (beginTwoFingers(hit, *w, p, modifiers)) return;
  setKeyFocus(focusTakerOf(hit));
  touchWindow_ = std::static_pointer_cast<Window>(w->shared_from_this());
  last_ = p;
  // Ctrl held where nothing pinches: the touch is two fingers'.
  fingers_ = modifiers & KeyModifier::Ctrl ? 2 : 1;
  Touch t;
  t.phase = Touch::Phase::Began;
  t.location = t.previousLocation = inWindow(*w, p);
  t.tapCount = std::max(1, clicks);
  t.fingers = fingers_;
  w->sendTouch(t);
}

void InputRouter::move(Point p) {
  UI_MAIN_THREAD();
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
  t.fingers = fingers_;
  last_ = p;
  auto w = touchWindow_;
  w->sendTouch(t);
}

void InputRouter::release(Point p, int clicks) {
  UI_MAIN_THREAD();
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
  t.tapCount = std::max(1, clicks);
  t.fingers = fingers_;
  w->sendTouch(t);
}

void InputRouter::twoFingerTap(Point p) {
  Window* w = windowUnder(p, nullptr);
  if (!w) return;
  auto keep = std::static_pointer_cast<Window>(w->shared_from_this());
  Touch t;
  t.phase = Touch::Phase::Began;
  t.location = t.previousLocation = inWindow(*w, p);
  t.fingers = 2;
  w->sendTouch(t);
  t.phase = Touch::Phase::Ended;
  w->sendTouch(t);
}

bool InputRouter::beginTwoFingers(View* hit, Window& w, Point p, unsigned modifiers) {
  std::shared_ptr<TwoFingerGestureRecognizer> g;
  if (modifiers & KeyModifier::Ctrl)
    g = recognizerOf<PinchGestureRecognizer>(hit);
  else if (modifiers & KeyModifier::Shift)
    g = recognizerOf<RotationGestureRecognizer>(hit);
  if (!g || !g->beginAt(inWindow(w, p))) return false;
  twoFinger_ = g;
  rotating_ = !(modifiers & KeyModifier::Ctrl);
  twoFingerStart_ = p;
  return true;
}

bool InputRouter::wheel(Point p, double notchesRight, double notchesDown) {
  UI_MAIN_THREAD();
  View* hit = nullptr;
  Window* w = windowUnder(p, &hit);
  if (!w) return false;
  auto keep = std::static_pointer_cast<Window>(w->shared_from_this());
  Point at = inWindow(*w, p);
  for (View* v = hit; v; v = v->superview()) {
    if (!v->isUserInteractionEnabled()) continue;
    // The innermost one that can still move; at its end the one around it may.
    if (v->wheel(v->convertPointFrom(at, nullptr), notchesRight, notchesDown)) return true;
  }
  return false;
}

bool InputRouter::key(const KeyPress& k) {
  UI_MAIN_THREAD();
  swallowSpace_ = false;
  if (k.key == Key::Letter && k.ctrl() && k.letter == 'r') {
    if (!rotate_) return false;
    rotate_();
    return true;
  }
  // A dialog in front answers Return and Escape first, as on every desktop.
  if (k.key == Key::Return && answerDialogKey(DialogKey::Return)) return true;
  if (k.key == Key::Escape && answerDialogKey(DialogKey::Escape)) return true;
  if (View* f = keyFocus()) {
    auto keep = f->shared_from_this();
    if (f->keyDown(k)) {
      swallowSpace_ = k.key == Key::Space;
      return true;
    }
  }
  Responder* r = typingTarget();
  std::shared_ptr<View> keep;
  if (auto* v = dynamic_cast<View*>(r)) keep = v->shared_from_this();
  EditableText* edited = dynamic_cast<EditableText*>(r);
  switch (k.key) {
    case Key::Return:
      if (auto* f = dynamic_cast<TextField*>(r)) {
        f->userPressReturn();
        return true;
      }
      if (auto* t = dynamic_cast<TextView*>(r)) {
        if (k.shift())
          t->userInsertLineBreak();
        else
          t->userPressReturn();
        return true;
      }
      return false;
    case Key::Backspace:
      if (auto* f = dynamic_cast<TextField*>(r)) return f->userDeleteBackward();
      if (auto* t = dynamic_cast<TextView*>(r)) return t->userDeleteBackward();
      return false;
    case Key::Delete:
      return edited && edited->userDeleteForward();
    case Key::Left:
    case Key::Right:
    case Key::Home:
    case Key::End:
    case Key::Up:
    case Key::Down: {
      if (!edited) return false;
      CaretMove move = k.key == Key::Left    ? CaretMove::Back
                       : k.key == Key::Right ? CaretMove::Forward
                       : k.key == Key::Home  ? (k.ctrl() ? CaretMove::TextStart : CaretMove::LineStart)
                       : k.key == Key::End   ? (k.ctrl() ? CaretMove::TextEnd : CaretMove::LineEnd)
                       : k.key == Key::Up    ? CaretMove::LineUp
                                             : CaretMove::LineDown;
      // A field has one line: Up and Down are not its keys.
      if ((move == CaretMove::LineUp || move == CaretMove::LineDown) && !dynamic_cast<TextView*>(r)) return false;
      edited->userMoveCaret(move, k.shift());
      return true;
    }
    case Key::Tab:
      return focusNextField();
    case Key::Escape:
      if (!r) return false;
      r->resignFirstResponder();
      return true;
    case Key::Letter:
      if (!k.ctrl() || !edited) return false;
      if (k.letter == 'a') return edited->userSelectAll();
      if (k.letter == 'c') {
        auto copied = edited->textToCopy();
        if (!copied) return false;
        Pasteboard::general().setString(*copied);
        return true;
      }
      if (k.letter == 'x') {
        auto cut = edited->userCut();
        if (!cut) return false;
        Pasteboard::general().setString(*cut);
        return true;
      }
      if (k.letter == 'v') {
        auto clip = Pasteboard::general().string();
        return clip && typeInto(r, *clip);
      }
      return false;
    default:
      return false;
  }
}

bool InputRouter::text(const std::string& utf8) {
  UI_MAIN_THREAD();
  if (utf8.empty()) return false;
  bool swallow = swallowSpace_ && utf8 == " ";
  swallowSpace_ = false;
  if (swallow) return false;
  return typeInto(typingTarget(), utf8);
}

}  // namespace platform::ui
