/*
 * Collects the damaged parts of the screen in one process-wide state until a display takes them.
 * Setting a wake callback with track() switches recording on, and add() and addAll() return at
 * once without one. Each new rectangle is widened, clipped and folded into the list, and take()
 * hands the list over and leaves it empty, which arms the wake call for the next change.
 */
#include "platform/ui/Damage.h"

#include <cmath>

#include "platform/ui/MainThread.h"
#include "platform/ui/Window.h"

namespace platform::ui::damage {

namespace {

// Past this many separate rectangles they are folded into their union: a
// few large copies cost less than many small ones.
constexpr size_t kMaxRects = 8;

struct State {
  std::function<void()> wake;
  std::vector<Rect> rects;
  bool all = false;
};

State& state() {
  static State s;
  return s;
}

// Whole points, grown by one so anti-aliased edges are redrawn too.
Rect outward(const Rect& r) {
  // An edge pair of 10.2 and 20.5 becomes 9 and 22.
  double x0 = std::floor(r.minX()) - 1, y0 = std::floor(r.minY()) - 1;
  double x1 = std::ceil(r.maxX()) + 1, y1 = std::ceil(r.maxY()) + 1;
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

void noteDamaged(bool wasClean) {
  if (wasClean && state().wake) state().wake();
}

}  // namespace

void track(std::function<void()> wake) {
  UI_MAIN_THREAD();
  State& s = state();
  s.wake = std::move(wake);
  s.rects.clear();
  s.all = false;
}

bool isTracking() { return bool(state().wake); }

bool isPending() { return state().all || !state().rects.empty(); }

void add(const Rect& screenRect) {
  State& s = state();
  if (!s.wake || s.all) return;
  Rect r = outward(screenRect).intersection(Screen::bounds());
  if (r.isEmpty()) return;
  bool wasClean = s.rects.empty();
  for (Rect& have : s.rects) {
    if (have.contains(r)) return;
    if (r.contains(have) || r.intersects(have)) {
      have = have.unionWith(r);
      noteDamaged(wasClean);
      return;
    }
  }
  s.rects.push_back(r);
  if (s.rects.size() > kMaxRects) {
    Rect u = s.rects.front();
    for (const Rect& x : s.rects) u = u.unionWith(x);
    s.rects.assign(1, u);
  }
  // The wake call comes after the rectangle is stored, so a callback that calls take() at once
  // gets it.
  noteDamaged(wasClean);
}

void addAll() {
  State& s = state();
  if (!s.wake || s.all) return;
  bool wasClean = s.rects.empty();
  s.all = true;
  // The whole screen covers every stored rectangle, so they are dropped.
  s.rects.clear();
  noteDamaged(wasClean);
}

std::vector<Rect> take() {
  State& s = state();
  std::vector<Rect> out;
  if (s.all)
    out.push_back(Screen::bounds());
  else
    out.swap(s.rects);
  s.rects.clear();
  s.all = false;
  return out;
}

}  // namespace platform::ui::damage
