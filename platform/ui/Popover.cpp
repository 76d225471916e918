/*
 * Shows a content controller in a framed box over a window and takes it down again. present builds
 * a backdrop as large as the window, puts the frame on it and the content's view in the frame;
 * place works out the frame's position, and dismiss undoes it all. The backdrop passes outside
 * taps and layout changes back to its controller. A controller must be owned by a shared_ptr
 * before it is presented, since a shared list holds it while it shows.
 */
#include "platform/ui/Popover.h"

#include <algorithm>

#include "platform/ui/MainThread.h"

namespace platform::ui {

namespace {

// The pop-overs now showing, in the order they were presented. These references keep a controller
// alive on screen after its caller has let go of it.
std::vector<std::shared_ptr<PopoverController>>& shown() {
  static std::vector<std::shared_ptr<PopoverController>> v;
  return v;
}

// Covers the window while a pop-over shows: a touch outside the pop-over
// goes to a pass-through view when it lies on one, else closes it.
class PopoverBackdrop : public View {
 public:
  PopoverBackdrop(Rect frame, PopoverController* owner) : View(frame), owner_(owner) {
    setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  }
  const char* className() const override { return "PopoverBackdrop"; }
  // The window turned: the pop-over goes beside its anchor again, inside
  // the window's new shape.
  void layoutSubviews() override {
    if (owner_) owner_->follow();
  }
  View* hitTest(Point p) override {
    View* h = View::hitTest(p);
    // A hit on the frame or the content stands; only a touch that lands on the backdrop itself is
    // offered to the pass-through views, first match in list order.
    if (h != this || !owner_) return h;
    for (View* pass : owner_->passthroughViews) {
      if (!pass || !pass->window()) continue;
      // The two views share no parent here, so the point goes through window coordinates.
      Point q = pass->convertPointFrom(convertPoint(p, nullptr), nullptr);
      if (View* hit = pass->hitTest(q)) return hit;
    }
    return this;
  }
  void touchesBegan(const Touch&) override {}
  void touchesEnded(const Touch&) override {
    if (owner_) owner_->userTapOutside();
  }
  // Not owning; the controller's destructor clears it, since the backdrop may be held elsewhere
  // for longer.
  PopoverController* owner_;
};

// The rounded frame around the content; swallows touches on its border.
class PopoverFrame : public View {
 public:
  using View::View;
  const char* className() const override { return "PopoverFrame"; }
  void touchesBegan(const Touch&) override {}
  void touchesEnded(const Touch&) override {}
};

constexpr double kPopoverMargin = 5;

}  // namespace

PopoverController::PopoverController(ViewControllerPtr content) : content_(std::move(content)) {
  UI_MAIN_THREAD();
  // The preferred size is read only here; content swapped in later keeps the current size until
  // setPopoverContentSize changes it.
  if (content_) size_ = content_->preferredContentSize;
}

PopoverController::~PopoverController() {
  if (auto* b = dynamic_cast<PopoverBackdrop*>(backdrop_.get())) b->owner_ = nullptr;
  if (backdrop_) backdrop_->removeFromSuperview();
}

std::vector<PopoverController*> PopoverController::visiblePopovers() {
  std::vector<PopoverController*> v;
  for (auto& p : shown()) v.push_back(p.get());
  return v;
}

void PopoverController::setContentViewController(ViewControllerPtr vc, bool) {
  bool wasVisible = visible_;
  // The outgoing content gets its whole disappearance before content_ is overwritten. When nothing
  // is showing, only the pointer changes and present does the rest.
  if (wasVisible && content_) {
    content_->beginAppearanceTransition(false, false);
    if (content_->isViewLoaded()) content_->view()->removeFromSuperview();
    content_->endAppearanceTransition();
  }
  content_ = std::move(vc);
  if (wasVisible && content_) {
    content_->beginAppearanceTransition(true, false);
    frame_->addSubview(content_->viewPtr());
    place();
    content_->endAppearanceTransition();
  }
}

void PopoverController::setPopoverContentSize(Size s, bool) {
  size_ = s;
  if (visible_) place();
}

Rect PopoverController::contentFrame() const { return frame_ ? frame_->frame() : Rect(); }

void PopoverController::presentFromRect(const Rect& rect, View* inView, unsigned arrows, bool animated) {
  if (!inView || !inView->window()) return;
  present(inView->convertRect(rect, nullptr), inView->window(), arrows, animated);
  // Set after present, which resets anchorView_. The weak reference lets follow() notice that the
  // anchor view has gone.
  anchorView_ = inView->weak_from_this();
  anchorInView_ = rect;
}

void PopoverController::follow() {
  if (!visible_) return;
  auto view = anchorView_.lock();
  // If the view is gone or has moved to another window, the last known anchor rectangle is used
  // again.
  if (view && view->window() == window_) anchor_ = view->convertRect(anchorInView_, nullptr);
  place();
}

void PopoverController::presentFromBarButtonItem(const BarButtonItemPtr& item, unsigned arrows, bool animated) {
  View* v = item ? item->view() : nullptr;
  Window* w = v ? v->window() : keyWindow();
  if (!w) return;
  // An item without a view anchors to an empty rectangle at the top middle of the key window.
  Rect r = v ? v->convertRect(v->bounds(), nullptr) : Rect(w->bounds().midX(), 0, 0, 0);
  present(r, w, arrows, animated);
}

void PopoverController::present(const Rect& anchor, Window* window, unsigned arrows, bool animated) {
  UI_MAIN_THREAD();
  if (!content_) return;
  // Dismissing below drops the list's reference, which may be the last one; this keeps the
  // controller alive to be shown again.
  auto self = shared_from_this();
  if (visible_) dismiss(false);
  anchor_ = anchor;
  anchorView_.reset();
  allowed_ = arrows;
  window_ = window;
  backdrop_ = make<PopoverBackdrop>(window->bounds(), this);
  frame_ = make<PopoverFrame>();
  frame_->setBackgroundColor(Color::white(0.97));
  frame_->layer().cornerRadius = 10;
  frame_->layer().shadowOpacity = 0.5;
  frame_->layer().borderWidth = 1;
  frame_->layer().borderColor = Color::white(0.75);
  frame_->setClipsToBounds(true);
  backdrop_->addSubview(frame_);
  content_->beginAppearanceTransition(true, animated);
  frame_->addSubview(content_->viewPtr());
  // visible_ is still false, so a layout pass set off here does nothing in follow(); the explicit
  // place() sets the first position.
  window->addSubview(backdrop_);
  place();
  visible_ = true;
  shown().push_back(self);
  content_->endAppearanceTransition();
}

namespace {

// Where a pop-over may stand in `window`: its bounds less the status bar,
// with a small margin to every edge.
Rect popoverArea(const Window& window) {
  Rect area = window.bounds();
  Rect bar = Screen::statusBarFrame();
  if (!bar.isEmpty()) {
    // The bar's frame is moved into the window's coordinates. A 320 by 20 bar over a 320 by 480
    // window at the origin leaves y from 20 to 480, and the margin makes that 25 to 475.
    Point origin{bar.x() - window.frame().x(), bar.y() - window.frame().y()};
    if (bar.width() >= bar.height()) {
      double top = std::max(area.minY(), origin.y + bar.height());
      area = Rect(area.x(), top, area.width(), std::max(0.0, area.maxY() - top));
    } else {
      double left = std::max(area.minX(), origin.x + bar.width());
      area = Rect(left, area.y(), std::max(0.0, area.maxX() - left), area.height());
    }
  }
  return area.insetBy(kPopoverMargin, kPopoverMargin);
}

}  // namespace

void PopoverController::place() {
  if (!frame_ || !window_) return;
  Rect area = popoverArea(*window_);
  // Content larger than the free area is cut to it and lays itself out to
  // what it gets.
  Size s{std::min(size_.width, std::max(0.0, area.width())), std::min(size_.height, std::max(0.0, area.height()))};
  Rect a = anchor_;
  // Start centred on the anchor. The inner max keeps the upper limit from falling below the lower
  // one, which std::clamp does not allow.
  double x = std::clamp(a.midX() - s.width / 2, area.minX(), std::max(area.minX(), area.maxX() - s.width));
  double y = std::clamp(a.midY() - s.height / 2, area.minY(), std::max(area.minY(), area.maxY() - s.height));
  auto allows = [this](unsigned d) { return (allowed_ & d) != 0; };
  // Beside the anchor on the first allowed side with room; an anchor under
  // the status bar or past an edge puts the pop-over at the area's edge.
  const double below = std::max(a.maxY() + kPopoverMargin, area.minY());
  const double above = std::min(a.minY() - kPopoverMargin, area.maxY()) - s.height;
  const double right = std::max(a.maxX() + kPopoverMargin, area.minX());
  const double left = std::min(a.minX() - kPopoverMargin, area.maxX()) - s.width;
  // The arrow names the way it points, so Up puts the pop-over below. With the area's y from 25 to
  // 475 and a height of 200, an anchor at 40 to 80 gives below = 85, which fits; one at 300 to 340
  // would end at 545, so Down is tried with y = 95.
  if (allows(PopoverArrow::Up) && below + s.height <= area.maxY()) {
    arrow_ = PopoverArrow::Up;
    y = below;
  } else if (allows(PopoverArrow::Down) && above >= area.minY()) {
    arrow_ = PopoverArrow::Down;
    y = above;
  } else if (allows(PopoverArrow::Left) && right + s.width <= area.maxX()) {
    arrow_ = PopoverArrow::Left;
    x = right;
  } else if (allows(PopoverArrow::Right) && left >= area.minX()) {
    arrow_ = PopoverArrow::Right;
    x = left;
  } else {
    // No allowed side has room: the centred position stands, and the pop-over may cover its
    // anchor.
    arrow_ = PopoverArrow::Unknown;
  }
  frame_->setFrame(Rect(x, y, s.width, s.height));
  if (content_ && content_->isViewLoaded()) {
    content_->view()->setFrame(Rect(0, 0, s.width, s.height));
    content_->view()->layoutIfNeeded();
  }
}

void PopoverController::dismiss(bool animated) {
  UI_MAIN_THREAD();
  if (!visible_) return;
  // Erasing from the list at the end may drop the last other reference; this one lasts until the
  // function returns.
  auto self = shared_from_this();
  // Cleared first, so a dismiss() made from an appearance callback returns at once.
  visible_ = false;
  if (content_) content_->beginAppearanceTransition(false, animated);
  if (content_ && content_->isViewLoaded()) content_->view()->removeFromSuperview();
  if (backdrop_) backdrop_->removeFromSuperview();
  backdrop_.reset();
  frame_.reset();
  window_ = nullptr;
  if (content_) content_->endAppearanceTransition();
  auto& v = shown();
  v.erase(std::remove_if(v.begin(), v.end(), [this](auto& p) { return p.get() == this; }), v.end());
}

void PopoverController::userTapOutside() {
  if (!visible_) return;
  auto self = shared_from_this();
  // The delegate is asked and told only for a person's tap; dismiss() called from code does
  // neither.
  if (delegate_ && !delegate_->popoverControllerShouldDismiss(*this)) return;
  dismiss(true);
  if (delegate_) delegate_->popoverControllerDidDismiss(*this);
}

}  // namespace platform::ui
