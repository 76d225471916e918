#include "platform/ui/Animator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/ui/Damage.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui::animator {

namespace {

struct Move {
  std::weak_ptr<const View> view;
  Look from, to;
  TimePoint start;
  double duration = 0;
};

struct Captured {
  std::weak_ptr<const View> view;
  Look from;
};

struct State {
  std::vector<std::map<const View*, Captured>> open;  // one per open block
  std::map<const View*, Move> moves;
};

State& state() {
  static State s;
  return s;
}

TimePoint now() { return RunLoop::main().clock().now(); }

Look lookOf(const View& v) { return {v.center(), v.bounds(), v.transform(), v.alpha()}; }

// Progress of `m` at `t`: 0 before its start, 1 from its end.
double progress(const Move& m, TimePoint t) {
  if (t <= m.start) return 0;
  double s = std::chrono::duration<double>(t - m.start).count();
  return m.duration <= 0 ? 1 : std::min(1.0, s / m.duration);
}

double lerp(double a, double b, double p) { return a + (b - a) * p; }

Rect frameOf(const View& v, const Look& l) {
  const Layer& layer = v.layer();
  Rect local(-layer.anchorPoint.x * l.bounds.width(), -layer.anchorPoint.y * l.bounds.height(), l.bounds.width(),
             l.bounds.height());
  return l.transform.apply(local).offsetBy(l.center.x, l.center.y);
}

// A rotation, scale and translation, when the transform is one (no shear).
struct Parts {
  double angle, sx, sy, tx, ty;
};
bool split(const AffineTransform& t, Parts* out) {
  double sx = std::hypot(t.a, t.b);
  if (sx < 1e-9) return false;
  double angle = std::atan2(t.b, t.a);
  double sy = (t.a * t.d - t.b * t.c) / sx;
  // The second column must be the first turned a quarter, scaled by sy.
  if (std::abs(t.c + sy * std::sin(angle)) > 1e-6 || std::abs(t.d - sy * std::cos(angle)) > 1e-6) return false;
  *out = {angle, sx, sy, t.tx, t.ty};
  return true;
}

AffineTransform mixTransforms(const AffineTransform& a, const AffineTransform& b, double p) {
  Parts pa, pb;
  if (split(a, &pa) && split(b, &pb)) {
    double turn = std::remainder(pb.angle - pa.angle, 2 * M_PI);
    double angle = pa.angle + turn * p, sx = lerp(pa.sx, pb.sx, p), sy = lerp(pa.sy, pb.sy, p);
    return {sx * std::cos(angle), sx * std::sin(angle),  -sy * std::sin(angle),
            sy * std::cos(angle), lerp(pa.tx, pb.tx, p), lerp(pa.ty, pb.ty, p)};
  }
  return {lerp(a.a, b.a, p), lerp(a.b, b.b, p),   lerp(a.c, b.c, p),
          lerp(a.d, b.d, p), lerp(a.tx, b.tx, p), lerp(a.ty, b.ty, p)};
}

// The screen area `m` covers between its two ends, or nothing when its view
// left the screen.
bool areaOf(const Move& m, Rect* out) {
  auto v = m.view.lock();
  if (!v) return false;
  const View* parent = v->superview();
  Window* w = v->window();
  if (!w || w->isHidden()) return false;
  Rect a = frameOf(*v, m.from), b = frameOf(*v, m.to);
  Rect u(std::min(a.minX(), b.minX()), std::min(a.minY(), b.minY()), 0, 0);
  u.size = {std::max(a.maxX(), b.maxX()) - u.minX(), std::max(a.maxY(), b.maxY()) - u.minY()};
  // Borders and shadows reach past the frame.
  const Layer& layer = v->layer();
  double grow = layer.borderWidth + (layer.shadowOpacity > 0 ? layer.shadowRadius + 8 : 0);
  u = u.insetBy(-grow, -grow);
  if (parent) {
    u = parent->convertRect(u, nullptr);
    if (w != parent) u = u.offsetBy(w->frame().x(), w->frame().y());
  }
  *out = u;
  return true;
}

}  // namespace

double ease(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

Look mix(const Look& from, const Look& to, double p) {
  Look l;
  l.center = {lerp(from.center.x, to.center.x, p), lerp(from.center.y, to.center.y, p)};
  l.bounds = Rect(lerp(from.bounds.x(), to.bounds.x(), p), lerp(from.bounds.y(), to.bounds.y(), p),
                  lerp(from.bounds.width(), to.bounds.width(), p), lerp(from.bounds.height(), to.bounds.height(), p));
  l.transform = mixTransforms(from.transform, to.transform, p);
  l.alpha = lerp(from.alpha, to.alpha, p);
  return l;
}

void openBlock() {
  UI_MAIN_THREAD();
  state().open.emplace_back();
}

void closeBlock(double duration, double delay) {
  UI_MAIN_THREAD();
  auto& st = state();
  if (st.open.empty()) return;
  auto captured = std::move(st.open.back());
  st.open.pop_back();
  if (duration <= 0 || !damage::isTracking()) return;
  TimePoint start = now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, delay)));
  for (auto& [key, c] : captured) {
    auto v = c.view.lock();
    if (!v) continue;
    Move m{c.view, c.from, lookOf(*v), start, duration};
    if (m.from == m.to) continue;
    st.moves[key] = m;
    Rect area;
    if (areaOf(m, &area)) damage::add(area);
  }
}

void dropOpenBlocks() { state().open.clear(); }

void willChange(const View& v) {
  auto& st = state();
  if (st.open.empty() || !damage::isTracking()) return;
  auto& block = st.open.back();
  if (block.count(&v)) return;
  auto weak = v.weak_from_this();
  if (weak.expired()) return;  // still being made: nothing on screen to move from
  Look from;
  if (!presented(v, &from)) from = lookOf(v);
  block[&v] = {weak, from};
}

bool isRunning() { return !state().moves.empty(); }

bool presented(const View& v, Look* out) {
  auto& moves = state().moves;
  // Without a display (it may have closed mid-way) views are drawn as they are.
  if (moves.empty() || !damage::isTracking()) return false;
  auto it = moves.find(&v);
  if (it == moves.end()) return false;
  auto live = it->second.view.lock();
  if (!live) return false;
  // Another view may have come to live at the address of one gone.
  if (live.get() != &v) return false;
  // A change made outside any block since the move began wins at once.
  if (!(lookOf(v) == it->second.to)) return false;
  *out = mix(it->second.from, it->second.to, ease(progress(it->second, now())));
  return true;
}

bool step() {
  UI_MAIN_THREAD();
  auto& moves = state().moves;
  if (!damage::isTracking()) {
    moves.clear();
    return false;
  }
  TimePoint t = now();
  for (auto it = moves.begin(); it != moves.end();) {
    Rect area;
    bool onScreen = areaOf(it->second, &area);
    if (onScreen) damage::add(area);
    auto v = it->second.view.lock();
    bool over = !onScreen || progress(it->second, t) >= 1 || !(lookOf(*v) == it->second.to);
    it = over ? moves.erase(it) : std::next(it);
  }
  return !moves.empty();
}

}  // namespace platform::ui::animator
