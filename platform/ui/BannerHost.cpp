/*
 * Picks the view a banner is shown in: the default controller's view if it is loaded and in an
 * unhidden window, then the key window, then the first visible window, else null. A single
 * function-local weak pointer keeps the controller between calls.
 */
#include "platform/ui/BannerHost.h"

#include "platform/ui/MainThread.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
std::weak_ptr<ViewController>& host() {
  static std::weak_ptr<ViewController> h;
  return h;
}
}  // namespace

void BannerHost::setDefault(const std::shared_ptr<ViewController>& c) {
  UI_MAIN_THREAD();
  host() = c;
}

std::shared_ptr<ViewController> BannerHost::defaultController() { return host().lock(); }

View* BannerHost::hostView() {
  UI_MAIN_THREAD();
  if (auto c = host().lock(); c && c->isViewLoaded()) {
    View* v = c->view();
    Window* w = v->window();
    if (w && !w->isHidden()) return v;
  }
  if (Window* k = keyWindow()) return k;
  auto v = visibleWindows();
  return v.empty() ? nullptr : v.front();
}

void BannerHost::reset() { host().reset(); }

}  // namespace platform::ui
