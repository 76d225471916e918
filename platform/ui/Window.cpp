#include "platform/ui/Window.h"

#include <algorithm>

#include "platform/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {
std::vector<Window*>& registry() {
  static std::vector<Window*> w;
  return w;
}
Window* g_key = nullptr;
// Windows made key, the latest last. When the key window hides or goes, the
// one key before it that is still shown becomes key again, as the platform
// does when an overlay window (a menu, a pop-up) closes over the main one.
std::vector<Window*>& keyHistory() {
  static std::vector<Window*> h;
  return h;
}
void forgetKey(Window* w) {
  auto& h = keyHistory();
  h.erase(std::remove(h.begin(), h.end(), w), h.end());
  if (g_key != w) return;
  g_key = nullptr;
  for (auto it = h.rbegin(); it != h.rend(); ++it)
    if (!(*it)->isHidden()) {
      g_key = *it;
      break;
    }
}
}  // namespace

void checkMainThread(const char* where) {
  if (!RunLoop::main().isCurrent()) {
    std::fprintf(stderr, "platform/ui: %s called off the main thread\n", where);
    std::abort();
  }
}

namespace {

constexpr double kStatusBarHeight = 20;

// Whether the platform reports rectangles in the interface orientation.
bool turnsWithInterface() { return Application::shared().systemVersionNumber() >= 8; }

bool landscapeOnOldPlatform() {
  return !turnsWithInterface() && isLandscape(Application::shared().statusBarOrientation());
}

}  // namespace

Rect Screen::bounds() {
  Size s = portraitSize();
  if (turnsWithInterface() && isLandscape(Application::shared().statusBarOrientation())) std::swap(s.width, s.height);
  return Rect(Point{}, s);
}

Rect Screen::applicationFrame() {
  Rect b = bounds();
  if (Application::shared().isStatusBarHidden()) return b;
  if (landscapeOnOldPlatform()) return Rect(kStatusBarHeight, 0, b.width() - kStatusBarHeight, b.height());
  return Rect(0, kStatusBarHeight, b.width(), b.height() - kStatusBarHeight);
}

Rect Screen::statusBarFrame() {
  if (Application::shared().isStatusBarHidden()) return Rect();
  Rect b = bounds();
  if (landscapeOnOldPlatform()) return Rect(0, 0, kStatusBarHeight, b.height());
  return Rect(0, 0, b.width(), kStatusBarHeight);
}

double Screen::statusBarInset(View& v) {
  Rect bar = statusBarFrame();
  if (bar.isEmpty() || bar.width() < bar.height() || !v.window()) return 0;
  Rect shown = v.convertRect(v.bounds(), nullptr);
  return std::clamp(bar.maxY() - shown.minY(), 0.0, bar.height());
}

std::vector<Window*> allWindows() { return registry(); }

std::vector<Window*> visibleWindows() {
  std::vector<Window*> v;
  for (Window* w : registry())
    if (!w->isHidden()) v.push_back(w);
  std::stable_sort(v.begin(), v.end(), [](Window* a, Window* b) { return a->windowLevel() < b->windowLevel(); });
  return v;
}

Window* keyWindow() { return g_key; }

Window::Window(Rect frame) : View(frame) {
  setHidden(true);
  registry().push_back(this);
}

Window::~Window() {
  auto& r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
  forgetKey(this);
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
}

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
  UI_MAIN_THREAD();
  if (vc == root_) return;
  auto old = root_;
  bool visible = !isHidden();
  if (vc) vc->view();  // the platform loads the new root's view first
  if (visible && old) old->beginAppearanceTransition(false, false);
  if (visible && vc) vc->beginAppearanceTransition(true, false);
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  root_ = vc;
  if (vc) {
    View* v = vc->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
    addSubview(vc->viewPtr());
    v->layoutIfNeeded();
  }
  if (visible && old) old->endAppearanceTransition();
  if (visible && vc) vc->endAppearanceTransition();
}

void Window::show() {
  if (!isHidden()) return;
  if (root_) root_->beginAppearanceTransition(true, false);
  // A window shown comes over the others of its level, as on the platform
  // (a call's page shown again over one shown since).
  auto& r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
  r.push_back(this);
  setHidden(false);
  layoutIfNeeded();
  if (root_) root_->endAppearanceTransition();
}

void Window::hide() {
  if (isHidden()) return;
  if (root_) root_->beginAppearanceTransition(false, false);
  setHidden(true);
  if (root_) root_->endAppearanceTransition();
  forgetKey(this);
}

void Window::makeKeyAndVisible() {
  show();
  makeKeyWindow();
}

void Window::makeKeyWindow() {
  UI_MAIN_THREAD();
  auto& h = keyHistory();
  h.erase(std::remove(h.begin(), h.end(), this), h.end());
  h.push_back(this);
  g_key = this;
}

bool Window::isKeyWindow() const { return g_key == this; }

void Window::layoutSubviews() {
  if (root_ && root_->isViewLoaded()) root_->view()->setFrame(bounds());
  // Screens presented over the root turn with the window as the root does
  // (only when the window's size changed: a screen may size itself).
  if (bounds().size == laidOutSize_) return;
  laidOutSize_ = bounds().size;
  for (auto& sub : std::vector<ViewPtr>(subviews())) {
    ViewController* vc = sub->viewController();
    if (vc && vc->presentingViewController() && vc != root_.get())
      sub->setFrame(ViewController::presentedFrame(*vc, *this));
  }
}

// ---- touches ----------------------------------------------------------------------------

// Recognisers that see a touch: those of the hit view and of its ancestors.
// A single tap on a control goes to the control, not to the taps of the
// views around it (the platform's rule for buttons under tap recognisers).
void Window::beginTouch(Touch& t) {
  touchGestures_.clear();
  touchCancelled_ = false;
  View* hit = hitTest(t.location);
  t.view = hit;
  touchView_ = hit ? hit->weak_from_this() : std::weak_ptr<View>();
  if (!hit) return;
  bool onControl = dynamic_cast<Control*>(hit) != nullptr;
  // A view that follows drags itself keeps the touch from the recognisers
  // of the views around it (a picker's wheel inside a scroll view turns).
  View* tracker = nullptr;
  for (View* v = hit; v && !tracker; v = v->superview())
    if (v->tracksDragsItself()) tracker = v;
  for (View* v = hit; v; v = tracker && v == tracker ? nullptr : v->superview()) {
    for (auto& g : v->gestureRecognizers()) {
      if (!g->isEnabled()) continue;
      if (onControl && v != hit && dynamic_cast<TapGestureRecognizer*>(g.get())) continue;
      if (g->delegate() && !g->delegate()->gestureRecognizerShouldReceiveTouch(*g, t)) continue;
      touchGestures_.push_back(g);
    }
  }
}

void Window::sendTouch(Touch t) {
  UI_MAIN_THREAD();
  auto self = shared_from_this();
  t.window = this;
  if (t.phase == Touch::Phase::Began) {
    beginTouch(t);
    touchActive_ = true;
  } else {
    if (!touchActive_) return;
    auto v = touchView_.lock();
    t.view = v.get();
  }
  auto view = touchView_.lock();
  bool delays = false;
  for (auto& g : touchGestures_) {
    g->handleTouch(t);
    delays = delays || g->delaysTouchesBegan();
  }
  // A recogniser that has recognised takes the touch away from the view.
  bool recognized = false;
  for (auto& g : touchGestures_)
    if (g->isRecognizing() && g->cancelsTouchesInView()) recognized = true;
  if (view && !touchCancelled_) {
    if (recognized) {
      touchCancelled_ = true;
      if (!(delays && t.phase != Touch::Phase::Began)) view->touchesCancelled(t);
    } else if (!delays) {
      switch (t.phase) {
        case Touch::Phase::Began:
          view->touchesBegan(t);
          break;
        case Touch::Phase::Moved:
        case Touch::Phase::Stationary:
          view->touchesMoved(t);
          break;
        case Touch::Phase::Ended:
          view->touchesEnded(t);
          break;
        case Touch::Phase::Cancelled:
          view->touchesCancelled(t);
          break;
      }
    } else if (t.phase == Touch::Phase::Ended) {
      // Delayed delivery: the view sees the whole touch once nothing took it.
      Touch b = t;
      b.phase = Touch::Phase::Began;
      view->touchesBegan(b);
      view->touchesEnded(t);
    }
  }
  if (t.phase == Touch::Phase::Ended || t.phase == Touch::Phase::Cancelled) {
    touchActive_ = false;
    finishGestures();
  }
}

void Window::finishGestures() {
  for (auto& g : touchGestures_) g->resetIfFinished();
  touchGestures_.clear();
}

}  // namespace platform::ui
