/*
 * Keeps a stack of screens and shows the last one between a navigation bar and a toolbar. The
 * push, pop and replace methods change the stack first and then call transition with the old top;
 * it reads the new top from the stack, makes the appearance calls, swaps the views and refreshes
 * the bars. refreshBars fills the bars from the top screen and ends in layoutContent, which also
 * runs when the content view lays out its subviews. Both do nothing before the view is loaded.
 */
#include "platform/ui/Navigation.h"

#include <algorithm>

#include "platform/ui/MainThread.h"
#include "platform/ui/TabBar.h"

namespace platform::ui {

namespace {
// The content view lays the controller views out whenever it changes size.
class NavigationContent : public View {
 public:
  explicit NavigationContent(NavigationController* nav) : nav_(nav) {}
  const char* className() const override { return "NavigationContent"; }
  void layoutSubviews() override { nav_->layoutContent(); }

 private:
  NavigationController* nav_;
};
}  // namespace

NavigationController::NavigationController(ViewControllerPtr root) {
  if (root) {
    addChildViewController(root);
    stack_.push_back(std::move(root));
  }
}

void NavigationController::loadView() {
  auto v = make<NavigationContent>(this);
  v->setFrame(Screen::bounds());
  v->setBackgroundColor(Color::whiteColor());
  bar_ = make<NavigationBar>(Rect(0, 0, v->bounds().width(), 44));
  bar_->setAutoresizingMask(autoresizing::FlexibleWidth);
  toolbar_ = make<Toolbar>(Rect(0, v->bounds().height() - 44, v->bounds().width(), 44));
  toolbar_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleTopMargin);
  toolbar_->setHidden(true);
  content_ = v;
  v->addSubview(bar_);
  v->addSubview(toolbar_);
  // Set before the calls below, as refreshBars and layoutContent return at once while no view is
  // loaded.
  setView(v);
  if (auto* top = topViewController()) {
    // Index 0 keeps the screen's view beneath both bars.
    v->insertSubview(top->viewPtr(), 0);
  }
  refreshBars();
  layoutContent();
}

ViewController* NavigationController::visibleViewController() const {
  ViewController* top = topViewController();
  // A screen presented by the navigator itself comes before one presented by the top screen.
  if (presentedViewController()) return presentedViewController();
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

std::vector<ViewController*> NavigationController::childrenForAppearance() const {
  if (auto* t = topViewController()) return {t};
  return {};
}

void NavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  double top = barHidden_ ? 0 : 44;
  bar_->setHidden(barHidden_);
  bar_->setFrame(Rect(0, 0, b.width(), 44));
  bool showToolbar = !toolbarHidden_;
  toolbar_->setHidden(!showToolbar);
  toolbar_->setFrame(Rect(0, b.height() - 44, b.width(), 44));
  double bottom = showToolbar ? 44 : 0;
  // With both bars shown, a 320 by 480 view leaves the screen 480 - 44 - 44 = 392 points from y =
  // 44. A screen whose view is not loaded yet is not made to load it here.
  if (auto* t = topViewController(); t && t->isViewLoaded())
    t->view()->setFrame(Rect(0, top, b.width(), std::max(0.0, b.height() - top - bottom)));
}

void NavigationController::refreshBars() {
  if (!isViewLoaded()) return;
  ViewController* top = topViewController();
  std::optional<std::string> back;
  if (stack_.size() > 1) {
    ViewController* prev = stack_[stack_.size() - 2].get();
    // The screen below decides the back title: its own back item first, then its title, then
    // "Back" when that is empty.
    if (auto b = prev->navigationItem().backBarButtonItem())
      back = b->title();
    else
      back = prev->navigationItem().title().empty() ? "Back" : prev->navigationItem().title();
  }
  bar_->show(top ? &top->navigationItem() : nullptr, back, [this] { popViewController(true); });
  if (stack_.size() > 1) {
    // The back button carries the screen below's title: a count in it
    // ("Chats (1)") follows when that screen retitles itself.
    std::weak_ptr<ViewController> weak = std::static_pointer_cast<ViewController>(shared_from_this());
    // The navigator owns that screen through the stack, so the callback holds the navigator only
    // weakly; a strong pointer would keep both alive as long as the callback stays set.
    stack_[stack_.size() - 2]->navigationItem().onChange = [weak, this] {
      if (weak.lock()) refreshBars();
    };
  }
  toolbar_->setItems(top ? top->toolbarItems() : std::vector<BarButtonItemPtr>{});
  layoutContent();
}

void NavigationController::transition(ViewControllerPtr from, bool animated, const char* name) {
  // Captured by `finish` too, so the navigator lives until the transition ends even if its owner
  // lets go.
  auto keep = shared_from_this();
  ViewControllerPtr to = stack_.empty() ? nullptr : stack_.back();
  if (from == to) return;
  // With the container settled on screen, both screens begin below and end in `finish`. While it
  // is still appearing, the new screen only begins here. When it is neither, the views are swapped
  // without appearance calls.
  bool shown = appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
  bool settled = appearance() == Appearance::Appeared;
  if (to && isViewLoaded()) to->view();  // the platform loads the new view first
  if (to && delegate_) delegate_->willShowViewController(*this, *to, animated);
  if (shown && from) from->beginAppearanceTransition(false, animated);
  if (shown && to) to->beginAppearanceTransition(true, animated);
  // While the container itself is still appearing, the old top never got
  // on screen: it is gone at once; the new one ends with the container.
  if (shown && !settled && from) from->endAppearanceTransition();
  if (isViewLoaded()) {
    if (from && from->isViewLoaded()) from->view()->removeFromSuperview();
    if (to) content_->insertSubview(to->viewPtr(), 0);
    refreshBars();
    if (to) to->view()->layoutIfNeeded();
  }
  if (auto* tabs = tabBarController()) tabs->layoutContent();
  auto finish = [this, keep, from, to, settled, animated] {
    if (settled && from) from->endAppearanceTransition();
    if (settled && to) to->endAppearanceTransition();
    if (to && delegate_) delegate_->didShowViewController(*this, *to, animated);
  };
  afterTransition(animated && settled, name, finish);
}

void NavigationController::pushViewController(ViewControllerPtr vc, bool animated) {
  UI_MAIN_THREAD();
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  ViewControllerPtr from = stack_.empty() ? nullptr : stack_.back();
  addChildViewController(vc);
  stack_.push_back(vc);
  transition(from, animated, "push");
}

ViewControllerPtr NavigationController::popViewController(bool animated) {
  UI_MAIN_THREAD();
  // The root stays: popping with one screen left returns null.
  if (stack_.size() <= 1) return nullptr;
  ViewControllerPtr from = stack_.back();
  stack_.pop_back();
  transition(from, animated, "pop");
  from->removeFromParentViewController();
  return from;
}

// From a stack of four, popping to the second returns the third and fourth, and only the fourth,
// the one on top, goes through transition. The result is empty when `vc` is already on top or not
// on the stack.
std::vector<ViewControllerPtr> NavigationController::popToViewController(const ViewController* vc, bool animated) {
  auto it = std::find_if(stack_.begin(), stack_.end(), [vc](auto& x) { return x.get() == vc; });
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  // Copied before the erase, so the popped screens outlive it.
  std::vector<ViewControllerPtr> popped(it + 1, stack_.end());
  ViewControllerPtr from = stack_.back();
  stack_.erase(it + 1, stack_.end());
  transition(from, animated, "pop");
  for (auto& p : popped) p->removeFromParentViewController();
  return popped;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewController(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<ViewControllerPtr> list, bool animated) {
  ViewControllerPtr from = stack_.empty() ? nullptr : stack_.back();
  // The old top is spared here and keeps its parent until transition has been called with it; the
  // last line removes it if the new list lacks it.
  for (auto& old : stack_)
    if (std::find(list.begin(), list.end(), old) == list.end() && old != from) old->removeFromParentViewController();
  for (auto& vc : list) addChildViewController(vc);
  stack_ = std::move(list);
  transition(from, animated, "push");
  if (from && std::find(stack_.begin(), stack_.end(), from) == stack_.end()) from->removeFromParentViewController();
}

// The second argument is ignored and the change is immediate. Before the view is loaded only the
// flag is kept, and loadView applies it through layoutContent.
void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  layoutContent();
}

void NavigationController::setToolbarHidden(bool hidden, bool) {
  toolbarHidden_ = hidden;
  layoutContent();
}

}  // namespace platform::ui
