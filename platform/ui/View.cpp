/*
 * Keeps a tree of views: places them, moves them between parents and windows, finds the one under
 * a touch, lays them out and brackets animated changes. Position lives in center, bounds,
 * transform and anchor point; the frame is computed from these, and conversions climb to the root
 * and down again. Geometry and alpha setters mark damage before and after the change, so the old
 * and the new look are both redrawn. Size changes flow through boundsSizeChanged to layout marks
 * and autoresizing, and one queued pass serves many marks. The first responder and the animation
 * blocks are process-wide state.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Damage.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

Responder* g_firstResponder = nullptr;

struct AnimationState {
  bool enabled = true;
  std::vector<AnimationRecord> log;
  struct Block {
    std::string name;
    double duration = 0.2;
    double delay = 0;
    std::function<void(bool)> didStop;
  };
  std::vector<Block> open;
};

AnimationState& animations() {
  static AnimationState s;
  return s;
}

}  // namespace

// ---- Responder --------------------------------------------------------------

bool Responder::becomeFirstResponder() {
  UI_MAIN_THREAD();
  if (g_firstResponder == this) return true;
  if (!canBecomeFirstResponder()) return false;
  // The current holder must agree to resign first. Since canBecomeFirstResponder was asked before,
  // a refusal by the newcomer leaves the running edit untouched.
  if (g_firstResponder && !g_firstResponder->resignFirstResponder()) return false;
  g_firstResponder = this;
  return true;
}

bool Responder::resignFirstResponder() {
  if (g_firstResponder == this) g_firstResponder = nullptr;
  return true;
}

bool Responder::isFirstResponder() const { return g_firstResponder == this; }

Responder* Responder::currentFirstResponder() { return g_firstResponder; }

void Responder::touchesBegan(const Touch& t) {
  if (auto* n = nextResponder()) n->touchesBegan(t);
}
void Responder::touchesMoved(const Touch& t) {
  if (auto* n = nextResponder()) n->touchesMoved(t);
}
void Responder::touchesEnded(const Touch& t) {
  if (auto* n = nextResponder()) n->touchesEnded(t);
}
void Responder::touchesCancelled(const Touch& t) {
  if (auto* n = nextResponder()) n->touchesCancelled(t);
}

Point Touch::locationInView(const View* v) const {
  if (!v) return location;
  return v->convertPointFrom(location, nullptr);
}

// ---- View -------------------------------------------------------------------

View::View(Rect frame) {
  UI_MAIN_THREAD();
  setFrame(frame);
}

View::~View() {
  if (g_firstResponder == this) g_firstResponder = nullptr;
  // Others may still hold the subviews and recognisers, so their plain back pointers are cleared
  // here.
  for (auto& s : subviews_) s->superview_ = nullptr;
  for (auto& g : gestures_) g->attach(nullptr);
}

Rect View::frame() const {
  // The bounds rectangle laid around the anchor point, which is the origin the transform turns and
  // scales about. bounds_.origin plays no part, so scrolling the content does not move the frame.
  Rect local(-layer_.anchorPoint.x * bounds_.size.width, -layer_.anchorPoint.y * bounds_.size.height,
             bounds_.size.width, bounds_.size.height);
  return transform_.apply(local).offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& f) {
  UI_MAIN_THREAD();
  // Marks the old place; the mark at the end covers the new one. The first must precede the
  // change, for afterwards the old rectangle can no longer be worked out.
  markDamaged();
  Rect s = f.standardized();
  // With the anchor at 0.5, 0.5, a frame of (10, 20, 100, 50) gives the center (60, 45).
  center_ = {s.origin.x + layer_.anchorPoint.x * s.size.width, s.origin.y + layer_.anchorPoint.y * s.size.height};
  if (s.size != bounds_.size) {
    Size old = bounds_.size;
    bounds_.size = s.size;
    boundsSizeChanged(old);
  }
  markDamaged();
}

void View::setBounds(const Rect& b) {
  markDamaged();
  Size old = bounds_.size;
  bounds_ = b;
  if (old != b.size) boundsSizeChanged(old);
  markDamaged();
}

void View::setAlpha(double a) {
  markDamaged(true);
  alpha_ = std::clamp(a, 0.0, 1.0);
  markDamaged(true);
}

void View::markDamaged(bool evenHidden) const {
  if (!damage::isTracking() || (hidden_ && !evenHidden)) return;
  Window* w = window();
  if (!w || (w != this && w->isHidden())) return;
  // The first mark of a change comes before it: how the view looked.
  animator::willChange(*this);
  // Shadows and borders reach past the bounds.
  double grow = layer_.borderWidth;
  // With a border of 2, a shadow radius of 3 and an offset of (0, -3), grow is 2 + 3 + 3 = 8 on
  // each side.
  if (layer_.shadowOpacity > 0)
    grow += layer_.shadowRadius + std::max(std::abs(layer_.shadowOffset.width), std::abs(layer_.shadowOffset.height));
  Rect r = convertRect(bounds_.insetBy(-grow, -grow), nullptr);
  if (w != this) r = r.offsetBy(w->frame().x(), w->frame().y());
  damage::add(r);
}

const Color& View::tintColor() const {
  for (const View* v = this; v; v = v->superview_)
    if (v->hasTint_) return v->tintColor_;
  return tintColor_;
}

Point View::toSuperview(Point p) const {
  // Takes the point relative to the anchor, transforms it, then adds the center. For the frame
  // (10, 20, 100, 50) with no transform, (0, 0) becomes (-50, -25) and then (10, 20). Subtracting
  // bounds_.origin is what makes scrolled content shift.
  Point off{p.x - bounds_.origin.x - layer_.anchorPoint.x * bounds_.size.width,
            p.y - bounds_.origin.y - layer_.anchorPoint.y * bounds_.size.height};
  Point q = transform_.apply(off);
  return {center_.x + q.x, center_.y + q.y};
}

Point View::fromSuperview(Point p) const {
  Point off = transform_.inverted().apply(Point{p.x - center_.x, p.y - center_.y});
  return {off.x + bounds_.origin.x + layer_.anchorPoint.x * bounds_.size.width,
          off.y + bounds_.origin.y + layer_.anchorPoint.y * bounds_.size.height};
}

// Up to the root's own space (the window's space for views in a window).
Point View::toWindow(Point p) const {
  const View* v = this;
  for (; v->superview_; v = v->superview_) p = v->toSuperview(p);
  return p;
}

Point View::fromWindow(Point p) const {
  // Parents are found going up, but the point must pass the outermost view first, so the path is
  // collected and walked backwards. The root is left out because the point starts in its space.
  std::vector<const View*> chain;
  for (const View* v = this; v->superview_; v = v->superview_) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
  return p;
}

static const View* rootOf(const View* v) {
  while (v->superview()) v = v->superview();
  return v;
}

Point View::convertPoint(Point p, const View* to) const {
  Point w = toWindow(p);
  if (!to) return w;
  const View* r1 = rootOf(this);
  const View* r2 = rootOf(to);
  if (r1 != r2) w = r2->fromSuperview(r1->toSuperview(w));  // through the screen
  return to->fromWindow(w);
}

Point View::convertPointFrom(Point p, const View* from) const {
  if (!from) return fromWindow(p);
  return from->convertPoint(p, this);
}

Rect View::convertRect(const Rect& r, const View* to) const {
  // The four corners are converted and their bounding box returned, since a rotation tilts the
  // rectangle: 100 by 50 turned by 90 degrees comes back 50 by 100.
  Point c[4] = {convertPoint({r.minX(), r.minY()}, to), convertPoint({r.maxX(), r.minY()}, to),
                convertPoint({r.minX(), r.maxY()}, to), convertPoint({r.maxX(), r.maxY()}, to)};
  double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
  for (auto& q : c) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
  if (!from) {
    Point c[4] = {fromWindow({r.minX(), r.minY()}), fromWindow({r.maxX(), r.minY()}), fromWindow({r.minX(), r.maxY()}),
                  fromWindow({r.maxX(), r.maxY()})};
    double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (auto& q : c) {
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
  }
  return from->convertRect(r, this);
}

// ---- hierarchy ----------------------------------------------------------------

Window* View::window() const {
  const View* r = rootOf(this);
  return const_cast<Window*>(dynamic_cast<const Window*>(r));
}

void View::moveToWindow(Window* from, Window* to) {
  if (from == to) return;
  willMoveToWindow(to);
  if (!to && g_firstResponder == this) {
    // Leaving the screen ends the editing as any other way does: the field
    // hears it (and keeps what was typed) before it goes.
    resignFirstResponder();
    // resignFirstResponder may refuse or leave the pointer set; a view without a window cannot
    // stay first responder, so it is taken away here.
    if (g_firstResponder == this) {
      g_firstResponder = nullptr;
      keyboardLostItsInput();
    }
  }
  // Works on a copy because hooks may add or remove subviews during the walk. The parent hears
  // willMove before its subviews and didMove after them.
  for (auto& s : std::vector<ViewPtr>(subviews_)) s->moveToWindow(from, to);
  didMoveToWindow();
}

void View::insertSubview(ViewPtr v, size_t index) {
  UI_MAIN_THREAD();
  // Refuses null, the view itself and its own ancestors, which would close a loop in the tree.
  if (!v || v.get() == this || isDescendantOf(v.get())) return;
  Window* oldWindow = v->window();
  if (v->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), v);
    size_t cur = size_t(it - subviews_.begin());
    subviews_.erase(it);
    // The index counts places before the removal. In [A, B, C], moving A to 2 erases it, lowers
    // the index to 1 and gives [B, A, C], still just under C.
    if (index > cur) --index;
    subviews_.insert(subviews_.begin() + long(std::min(index, subviews_.size())), v);
    v->markDamaged();
    return;
  }
  v->willMoveToSuperview(this);
  if (v->superview_) {
    View* old = v->superview_;
    old->willRemoveSubview(v.get());
    auto& sv = old->subviews_;
    sv.erase(std::remove(sv.begin(), sv.end(), v), sv.end());
  }
  v->superview_ = this;
  subviews_.insert(subviews_.begin() + long(std::min(index, subviews_.size())), v);
  v->moveToWindow(oldWindow, window());
  v->markDamaged();
  v->didMoveToSuperview();
  didAddSubview(v.get());
  setNeedsLayout();
}

void View::addSubview(ViewPtr v) { insertSubview(std::move(v), subviews_.size()); }

void View::insertSubviewBelow(ViewPtr v, const View* sibling) {
  for (size_t i = 0; i < subviews_.size(); ++i)
    if (subviews_[i].get() == sibling) return insertSubview(std::move(v), i);
  addSubview(std::move(v));
}

void View::insertSubviewAbove(ViewPtr v, const View* sibling) {
  for (size_t i = 0; i < subviews_.size(); ++i)
    if (subviews_[i].get() == sibling) return insertSubview(std::move(v), i + 1);
  addSubview(std::move(v));
}

void View::removeFromSuperview() {
  UI_MAIN_THREAD();
  View* parent = superview_;
  if (!parent) return;
  ViewPtr self = shared_from_this();  // keep alive while the hooks run
  // Must come while the view is still linked in: once detached it has no window and the mark would
  // do nothing.
  markDamaged();
  Window* oldWindow = window();
  willMoveToSuperview(nullptr);
  parent->willRemoveSubview(this);
  auto& sv = parent->subviews_;
  sv.erase(std::remove(sv.begin(), sv.end(), self), sv.end());
  superview_ = nullptr;
  moveToWindow(oldWindow, nullptr);
  didMoveToSuperview();
}

void View::bringSubviewToFront(const View* v) {
  for (auto it = subviews_.begin(); it != subviews_.end(); ++it)
    if (it->get() == v) {
      ViewPtr keep = *it;
      subviews_.erase(it);
      subviews_.push_back(keep);
      keep->markDamaged();
      return;
    }
}

void View::sendSubviewToBack(const View* v) {
  for (auto it = subviews_.begin(); it != subviews_.end(); ++it)
    if (it->get() == v) {
      ViewPtr keep = *it;
      subviews_.erase(it);
      subviews_.insert(subviews_.begin(), keep);
      keep->markDamaged();
      return;
    }
}

bool View::isDescendantOf(const View* v) const {
  for (const View* p = this; p; p = p->superview_)
    if (p == v) return true;
  return false;
}

View* View::viewWithTag(int tag) {
  if (tag_ == tag) return this;
  for (auto& s : subviews_)
    if (View* f = s->viewWithTag(tag)) return f;
  return nullptr;
}

bool View::endEditing(bool force) {
  auto* v = dynamic_cast<View*>(g_firstResponder);
  if (!v || !v->isDescendantOf(this)) return true;
  if (v->resignFirstResponder()) return true;
  if (force && g_firstResponder == v) {
    g_firstResponder = nullptr;
    keyboardLostItsInput();
    return true;
  }
  return false;
}

// ---- touches ------------------------------------------------------------------

bool View::pointInside(Point p) const { return bounds_.contains(p); }

View* View::hitTest(Point p) {
  // Rules out this view with its whole subtree. alpha_ is the view's own, not multiplied with its
  // ancestors', but they were tested on the way down.
  if (hidden_ || !userInteraction_ || alpha_ < 0.01) return nullptr;
  // A subview reaching past these bounds cannot be hit there, whether or not clipping is on,
  // unless pointInside is overridden.
  if (!pointInside(p)) return nullptr;
  // Last in the list is frontmost, so the search runs backwards. A subview that declines lets the
  // point fall to its siblings behind it, then to this view.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    View* s = it->get();
    if (View* h = s->hitTest(s->fromSuperview(p))) return h;
  }
  return this;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> g) {
  UI_MAIN_THREAD();
  if (!g) return;
  // Detaching from the old view comes first; done after attach(this), its attach(nullptr) would
  // undo the new link.
  if (g->view() && g->view() != this) g->view()->removeGestureRecognizer(g.get());
  if (std::find(gestures_.begin(), gestures_.end(), g) != gestures_.end()) return;
  g->attach(this);
  gestures_.push_back(std::move(g));
}

void View::removeGestureRecognizer(const GestureRecognizer* g) {
  for (auto it = gestures_.begin(); it != gestures_.end(); ++it)
    if (it->get() == g) {
      (*it)->attach(nullptr);
      gestures_.erase(it);
      return;
    }
}

Responder* View::nextResponder() const {
  // With nextResponder of ViewController the chain runs view, controller, superview.
  if (controller_) return controller_;
  return superview_;
}

// ---- layout -------------------------------------------------------------------

void View::setNeedsLayout() {
  needsLayout_ = true;
  markDamaged();
  // The loop the pass is queued on (tests replace the main loop, dropping
  // what was queued on the old one).
  static RunLoop* queuedOn = nullptr;
  // Without a window the mark just stays in needsLayout_ for a later pass. With a pass already
  // queued on this loop, that pass serves the new mark too.
  if (queuedOn == &RunLoop::main() || !window()) return;
  queuedOn = &RunLoop::main();
  queuedOn->post([] {
    // Cleared before the pass, so a mark made while laying out queues another pass and is not
    // lost.
    queuedOn = nullptr;
    for (Window* w : visibleWindows()) w->layoutIfNeeded();
  });
}

void View::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared first, so that a setNeedsLayout from inside layoutSubviews survives for the next
    // pass.
    needsLayout_ = false;
    if (controller_) controller_->viewWillLayoutSubviews();
    layoutSubviews();
    if (controller_) controller_->viewDidLayoutSubviews();
    // The flag is set directly, with no new pass queued, as the walk below reaches these subviews
    // at once.
    for (auto& s : subviews_)
      if (s->layoutFollowsSuperview_) s->needsLayout_ = true;
  }
  // The walk goes down even when this view was not marked, since a mark is not passed up to
  // ancestors. The copy lets layout code change the list.
  for (auto& s : std::vector<ViewPtr>(subviews_)) s->layoutIfNeeded();
}

void View::layoutSubviews() {}

void View::sizeToFit() {
  Size s = sizeThatFits(bounds_.size);
  Rect f = frame();
  setFrame(Rect(f.origin, s));
}

void View::draw(GraphicsContext&, const Rect&) const {}

// Spreads a change of length over the flexible parts in proportion to their
// lengths (equally when they are all zero).
static void distribute(double delta, bool flexA, double& a, bool flexB, double& b, bool flexC, double& c) {
  // Example: delta 100 with left 20 and width 60 flexible and right 20 fixed. The total is 80, so
  // left gains 25 and width 75, giving 45, 135 and 20, which add up to the new 200.
  double total = (flexA ? a : 0) + (flexB ? b : 0) + (flexC ? c : 0);
  int n = int(flexA) + int(flexB) + int(flexC);
  if (n == 0) return;
  auto share = [&](bool flex, double v) {
    if (!flex) return 0.0;
    return total > 0 ? delta * v / total : delta / n;
  };
  double da = share(flexA, a), db = share(flexB, b), dc = share(flexC, c);
  a += da, b += db, c += dc;
}

void View::boundsSizeChanged(Size old) {
  setNeedsLayout();
  if (!autoresizesSubviews_) return;
  Size now = bounds_.size;
  for (auto& s : subviews_) {
    unsigned m = s->autoresizingMask_;
    if (!m) continue;
    Rect f = s->frame();
    double left = f.x(), width = f.width(), right = old.width - f.maxX();
    distribute(now.width - old.width, m & autoresizing::FlexibleLeftMargin, left, m & autoresizing::FlexibleWidth,
               width, m & autoresizing::FlexibleRightMargin, right);
    double top = f.y(), height = f.height(), bottom = old.height - f.maxY();
    distribute(now.height - old.height, m & autoresizing::FlexibleTopMargin, top, m & autoresizing::FlexibleHeight,
               height, m & autoresizing::FlexibleBottomMargin, bottom);
    // Shrinking can drive a length below zero: width 30 alone flexible with delta -50 gives -20,
    // held at 0. setFrame then resizes the subview's own subviews in turn.
    s->setFrame(Rect(left, top, std::max(0.0, width), std::max(0.0, height)));
  }
}

// ---- dump -----------------------------------------------------------------------

std::string View::dump() const {
  std::string out;
  dumpInto(out, 0);
  return out;
}

void View::dumpInto(std::string& out, int depth) const {
  if (internal_) {
    for (auto& s : subviews_) s->dumpInto(out, depth);
    return;
  }
  out.append(size_t(depth) * 2, ' ');
  out += className();
  out += " " + toString(frame());
  if (tag_) out += " tag=" + std::to_string(tag_);
  if (hidden_) out += " hidden";
  if (alpha_ < 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " alpha=%g", alpha_);
    out += buf;
  }
  std::string d = describe();
  if (!d.empty()) out += " " + d;
  out += "\n";
  for (auto& s : subviews_) s->dumpInto(out, depth + 1);
}

// ---- animations -----------------------------------------------------------------

static void scheduleCompletion(double delay, double duration, std::function<void(bool)> done) {
  if (!done) return;
  auto& st = animations();
  // Posted and not called here, so the completion runs after the caller has returned, as it does
  // with animations on.
  if (!st.enabled) {
    RunLoop::main().post([done] { done(true); });
    return;
  }
  RunLoop::main().postAfter(platform::seconds(std::max(0.0, delay + duration)), [done] { done(true); });
}

void View::animate(double duration, const std::function<void()>& changes, std::function<void(bool)> completion,
                   double delay, const std::string& name) {
  UI_MAIN_THREAD();
  animations().log.push_back({name, duration, delay});
  // Disabled animations or a zero duration open no block: the changes apply plainly, and the
  // record in the log is still made.
  bool inBetween = animations().enabled && duration > 0;
  if (inBetween) animator::openBlock();
  if (changes) changes();
  if (inBetween) animator::closeBlock(duration, delay);
  scheduleCompletion(delay, duration, std::move(completion));
}

void View::beginAnimations(const std::string& name) {
  animations().open.push_back({name, 0.2, 0, {}});
  // Opened without a look at enabled or the duration, which may yet change before the commit;
  // commitAnimations closes it in either case, passing 0 when animations are off.
  animator::openBlock();
}

void View::setAnimationDuration(double d) {
  if (!animations().open.empty()) animations().open.back().duration = d;
}

void View::setAnimationDelay(double d) {
  if (!animations().open.empty()) animations().open.back().delay = d;
}

void View::setAnimationDidStop(std::function<void(bool)> handler) {
  if (!animations().open.empty()) animations().open.back().didStop = std::move(handler);
}

void View::commitAnimations() {
  auto& st = animations();
  if (st.open.empty()) return;
  auto b = std::move(st.open.back());
  st.open.pop_back();
  st.log.push_back({b.name, b.duration, b.delay});
  animator::closeBlock(st.enabled ? b.duration : 0, b.delay);
  scheduleCompletion(b.delay, b.duration, std::move(b.didStop));
}

void View::setAnimationsEnabled(bool e) { animations().enabled = e; }
bool View::areAnimationsEnabled() { return animations().enabled; }
std::vector<AnimationRecord> View::animationLog() { return animations().log; }
void View::clearAnimationLog() {
  animations().log.clear();
  // Both lists of open blocks are emptied together, this one and the animator's, so that a commit
  // coming later finds none and returns.
  animations().open.clear();
  animator::dropOpenBlocks();
}

}  // namespace platform::ui
