/*
 * Keeps a list of child controllers, shows the view of the selected one above a bottom bar, and
 * swaps views and appearance callbacks when the selection changes. The bar holds no tab state: it
 * reads titles, badges and the selected index from its controller whenever it draws or is touched.
 * A tap goes from the bar to userSelect(), which consults the delegate before show(); selection by
 * code reaches show() directly. selected_ is -1 while nothing is selected, and show() expects an
 * index already checked against the list.
 */
#include "platform/ui/TabBar.h"

#include <algorithm>

#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Navigation.h"

namespace platform::ui {

namespace {
// The controller's root view. It hands its layout back to the controller, so a resize places the
// bar and the selected view again.
class TabContent : public View {
 public:
  explicit TabContent(TabBarController* t) : tabs_(t) {}
  const char* className() const override { return "TabContent"; }
  void layoutSubviews() override { tabs_->layoutContent(); }

 private:
  // A plain pointer, so the view does not keep its controller alive; it must not be laid out once
  // the controller is gone.
  TabBarController* tabs_;
};
}  // namespace

// ---- TabBar ------------------------------------------------------------------------

TabBar::TabBar(TabBarController* owner) : View(Rect(0, 0, 768, 49)), owner_(owner) {
  setBackgroundColor(Color::white(0.97));
}

// Gives text such as "First | *Second (3)", where the star marks the selected tab and the brackets
// hold its badge.
std::string TabBar::describe() const {
  std::string s;
  auto& tabs = owner_->viewControllers();
  for (size_t i = 0; i < tabs.size(); ++i) {
    auto& item = tabs[i]->tabBarItem();
    s += (i ? " | " : "") + std::string(int(i) == owner_->selectedIndex() ? "*" : "") + item.title;
    if (item.badgeValue) s += " (" + *item.badgeValue + ")";
  }
  return s;
}

void TabBar::rebuild() { setNeedsDisplay(); }
void TabBar::layoutSubviews() {}

// Slots are at most 120 wide and centred as a group, by the same sums as in draw(), and the two
// must stay in step. With 3 tabs in a width of 768 the slots start at 384 - 180 = 204, so x = 330
// gives 126 / 120, tab 1. Returns -1 beside the slots or with no tabs.
int TabBar::indexAt(Point p) const {
  int n = int(owner_->viewControllers().size());
  if (n == 0 || !bounds().contains(p)) return -1;
  double w = std::min(bounds().width() / n, 120.0);
  double x0 = bounds().midX() - w * n / 2;
  int i = int((p.x - x0) / w);
  // The cast to int cuts towards zero, so a point just left of x0 would come out as tab 0 without
  // the test against x0.
  return (p.x >= x0 && i >= 0 && i < n) ? i : -1;
}

// The bar takes each hit inside it for itself, so touchesEnded() receives the tap and works out
// the tab.
View* TabBar::hitTest(Point p) { return View::hitTest(p) ? this : nullptr; }

void TabBar::touchesEnded(const Touch& t) {
  int i = indexAt(t.locationInView(this));
  if (i >= 0) owner_->userSelect(i);
}

void TabBar::draw(GraphicsContext& g, const Rect& b) const {
  g.line({b.x(), b.y() + 0.5}, {b.maxX(), b.y() + 0.5}, Color::white(0.7), 1);
  auto& tabs = owner_->viewControllers();
  int n = int(tabs.size());
  if (!n) return;
  double w = std::min(b.width() / n, 120.0);
  double x0 = b.midX() - w * n / 2;
  for (int i = 0; i < n; ++i) {
    auto& item = tabs[size_t(i)]->tabBarItem();
    Rect cell(x0 + i * w, b.y(), w, b.height());
    bool sel = i == owner_->selectedIndex();
    Color c = sel ? tintColor() : Color::gray();
    // The selected image is optional; a selected tab without one keeps its normal image.
    ImagePtr img = sel && item.selectedImage ? item.selectedImage : item.image;
    if (img) g.drawImage(*img, Rect(cell.x(), cell.y() + 3, cell.width(), 30), ContentMode::Center);
    g.drawText(item.title, Rect(cell.x(), cell.maxY() - 16, cell.width(), 14), Font::system(10), c,
               TextAlignment::Center);
    if (item.badgeValue) {
      // At the least width of 18 the corner radius of 9 makes a circle. Text 20 wide gives 30, a
      // pill.
      double bw = std::max(18.0, measureText(*item.badgeValue, Font::system(12)).width + 10);
      Rect badge(cell.midX() + 6, cell.y() + 2, bw, 18);
      g.fillRoundedRect(badge, 9, Color::red());
      g.drawText(*item.badgeValue, badge, Font::system(12), Color::whiteColor(), TextAlignment::Center);
    }
  }
}

// ---- TabBarController ---------------------------------------------------------------------

TabBarController::TabBarController() { bar_ = make<TabBar>(this); }

// The selection may have been made before the view existed, when show() could only record it. Its
// view is therefore inserted here, at index 0 so that it lies below the bar.
void TabBarController::loadView() {
  auto v = make<TabContent>(this);
  v->setFrame(Screen::bounds());
  v->setBackgroundColor(Color::whiteColor());
  v->addSubview(bar_);
  setView(v);
  if (auto* s = selectedViewController()) v->insertSubview(s->viewPtr(), 0);
  layoutContent();
}

// Only the selected tab takes part in appearance changes; the others stay off screen whatever
// happens to this controller.
std::vector<ViewController*> TabBarController::childrenForAppearance() const {
  if (auto* s = selectedViewController()) return {s};
  return {};
}

ViewController* TabBarController::selectedViewController() const {
  return selected_ >= 0 && selected_ < int(tabs_.size()) ? tabs_[size_t(selected_)].get() : nullptr;
}

void TabBarController::layoutContent() {
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  // A pushed screen that hides the bottom bar takes the whole height.
  bool hideBar = false;
  if (auto* nav = dynamic_cast<NavigationController*>(selectedViewController())) {
    // The loop starts at 1 because the root of the stack is not a pushed screen. One pushed
    // controller asking for it hides the bar, even with others on top of it.
    auto stack = nav->viewControllers();
    for (size_t i = 1; i < stack.size(); ++i) hideBar = hideBar || stack[i]->hidesBottomBarWhenPushed();
  }
  bar_->setHidden(hideBar);
  bar_->setFrame(Rect(0, b.height() - 49, b.width(), 49));
  double h = hideBar ? b.height() : b.height() - 49;
  if (auto* s = selectedViewController(); s && s->isViewLoaded()) s->view()->setFrame(Rect(0, 0, b.width(), h));
}

void TabBarController::setViewControllers(std::vector<ViewControllerPtr> list, bool) {
  UI_MAIN_THREAD();
  // Appearance callbacks run code outside this class that may let go of the controller; this
  // reference keeps it alive until the end.
  auto keep = shared_from_this();
  ViewControllerPtr old = selectedViewController() ? tabs_[size_t(selected_)] : nullptr;
  bool shown = appearance() == Appearance::Appeared;
  bool oldStays = old && std::find(list.begin(), list.end(), old) != list.end();
  for (auto& t : tabs_)
    if (std::find(list.begin(), list.end(), t) == list.end()) {
      // Only the selected tab of a visible controller is on screen, so only it gets the
      // disappearance pair, around the removal of its view.
      if (t == old && shown) t->beginAppearanceTransition(false, false);
      if (t->isViewLoaded()) t->view()->removeFromSuperview();
      if (t == old && shown) t->endAppearanceTransition();
      t->removeFromParentViewController();
    }
  tabs_ = std::move(list);
  for (auto& t : tabs_) addChildViewController(t);
  int index = 0;
  if (oldStays) index = int(std::find(tabs_.begin(), tabs_.end(), old) - tabs_.begin());
  // Cleared so that show() finds no outgoing tab: a removed one has already had its disappearance
  // calls. If the old selection is still in the list, only its index changes and its view stays in
  // place without callbacks. For example, selected tab 0 moved to the end of three becomes index
  // 2.
  selected_ = -1;
  if (oldStays)
    selected_ = index;
  else if (!tabs_.empty())
    show(0, false);
  bar_->rebuild();
}

// Swaps the selected view between the begin and end appearance calls of both controllers. Without
// a loaded view it only records the index, and loadView() inserts the view later. Showing the
// current tab again does nothing.
void TabBarController::show(int index, bool animated) {
  auto keep = shared_from_this();
  ViewControllerPtr from = selectedViewController() ? tabs_[size_t(selected_)] : nullptr;
  ViewControllerPtr to = tabs_[size_t(index)];
  if (from == to) return;
  bool shown = appearance() == Appearance::Appeared;
  if (isViewLoaded()) to->view();  // the platform loads the new view first
  if (shown && from) from->beginAppearanceTransition(false, animated);
  if (shown) to->beginAppearanceTransition(true, animated);
  if (isViewLoaded()) {
    if (from && from->isViewLoaded()) from->view()->removeFromSuperview();
    view()->insertSubview(to->viewPtr(), 0);
  }
  // Must be set before layoutContent(), which reads the selection to size the new view and to
  // decide whether the bar is hidden.
  selected_ = index;
  layoutContent();
  // The new view is laid out before its appearance ends, so the controller sees final frames in
  // its callback.
  if (isViewLoaded()) to->view()->layoutIfNeeded();
  if (shown && from) from->endAppearanceTransition();
  if (shown) to->endAppearanceTransition();
  bar_->rebuild();
}

void TabBarController::setSelectedIndex(int index) {
  UI_MAIN_THREAD();
  if (index < 0 || index >= int(tabs_.size())) return;
  show(index, false);
}

void TabBarController::setSelectedViewController(const ViewController* vc) {
  for (size_t i = 0; i < tabs_.size(); ++i)
    if (tabs_[i].get() == vc) return setSelectedIndex(int(i));
}

void TabBarController::userSelect(int index) {
  UI_MAIN_THREAD();
  if (index < 0 || index >= int(tabs_.size()) || !tabs_[size_t(index)]->tabBarItem().enabled) return;
  // Holds the controller through the delegate calls, which could replace the tab list.
  auto vc = tabs_[size_t(index)];
  if (delegate_ && !delegate_->shouldSelectViewController(*this, *vc)) return;
  // Tapping the current tab changes no selection, yet the delegate is asked before and told after,
  // as for any other tap.
  if (index == selected_) {
    if (auto* nav = dynamic_cast<NavigationController*>(vc.get())) nav->popToRootViewController(true);
  } else {
    show(index, false);
  }
  if (delegate_) delegate_->didSelectViewController(*this, *vc);
}

std::optional<std::string> TabBarController::badgeValue(int index) const {
  if (index < 0 || index >= int(tabs_.size())) return std::nullopt;
  return tabs_[size_t(index)]->tabBarItem().badgeValue;
}

// An index out of range is ignored. An empty optional removes the badge, and the bar must be
// marked for redrawing since it reads the value only when it draws.
void TabBarController::setBadgeValue(int index, std::optional<std::string> badge) {
  if (index < 0 || index >= int(tabs_.size())) return;
  tabs_[size_t(index)]->tabBarItem().badgeValue = std::move(badge);
  bar_->rebuild();
}

}  // namespace platform::ui
