/*
 * Drives a screen from the loading of its view to its dismissal. The view is built on the first
 * call of view() or viewPtr(). Appearance changes come as a begin and an end call, which step a
 * state and are passed to the children whose views lie inside this one. Presenting places another
 * controller's view in the window and, when it covers, takes the root container's view out once
 * the transition ends; dismissing puts it back. Transitions finish in a callback that may run
 * later, which checks presented_ and the dismissals in progress.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <unordered_set>

#include "platform/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Registry.h"
#include "platform/ui/TabBar.h"

namespace platform::ui {

namespace {
std::vector<std::string>& appeared() {
  static auto* classes = new std::vector<std::string>();
  return *classes;
}
}  // namespace

const std::vector<std::string>& ViewController::appearedClasses() { return appeared(); }

ViewController::ViewController(std::string nibName) : nibName_(std::move(nibName)) { UI_MAIN_THREAD(); }

ViewController::~ViewController() {
  // The view may have been given to another controller since; then the pointer is no longer this
  // one's to clear.
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
}

View* ViewController::view() { return viewPtr().get(); }

ViewPtr ViewController::viewPtr() {
  UI_MAIN_THREAD();
  if (!view_) {
    // view_ is still null here, so a loadView that calls view() before setView would load again
    // without end. By viewDidLoad the view is set and view() is usable.
    loadView();
    if (!view_) setView(make<View>(Screen::bounds()));
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(ViewPtr v) {
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  view_ = std::move(v);
  if (view_) view_->controller_ = this;
}

void ViewController::loadView() {
  if (!nibName_.empty() && InterfaceRegistry::shared().contains(nibName_)) {
    auto views = InterfaceRegistry::shared().load(nibName_, this);
    // load is given this controller and may already have set its view; the first loaded view is
    // used when it has not.
    if (!view_ && !views.empty()) setView(views.front());
  }
  if (!view_) setView(make<View>(Screen::bounds()));
}

void ViewController::didReceiveMemoryWarning() {
  if (view_ && !view_->window()) {
    setView(nullptr);
    viewDidUnload();
  }
}

// ---- appearance ----------------------------------------------------------------------

std::vector<ViewController*> ViewController::childrenForAppearance() const {
  // view_ is read directly, so asking does not load a child's view; a child with none, or with its
  // view outside this one, is left out.
  std::vector<ViewController*> out;
  for (auto& c : children_)
    if (c->view_ && view_ && c->view_->isDescendantOf(view_.get())) out.push_back(c.get());
  return out;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  UI_MAIN_THREAD();
  // A repeated begin in the same direction is ignored, but a reversal is taken: Appearing can turn
  // to Disappearing before the end call came.
  if (appearing && (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing)) return;
  if (!appearing && (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing)) return;
  auto keep = shared_from_this();
  // Holds the animated flag, for either direction, so that the end call can hand it to the did
  // hook.
  transitionAppearing_ = animated;
  if (appearing) {
    view();
    appearance_ = Appearance::Appearing;
    viewWillAppear(animated);
  } else {
    appearance_ = Appearance::Disappearing;
    viewWillDisappear(animated);
  }
  for (auto* c : childrenForAppearance()) c->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
  // Which hook runs depends on the state left by the last begin. Without one the method returns
  // before reaching the children.
  auto keep = shared_from_this();
  bool animated = transitionAppearing_;
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Appeared;
    auto& classes = appeared();
    // Only a screen whose view a window holds was shown.
    if (view_ && view_->window() && std::find(classes.begin(), classes.end(), className()) == classes.end())
      classes.emplace_back(className());
    viewDidAppear(animated);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    viewDidDisappear(animated);
  } else {
    return;
  }
  for (auto* c : childrenForAppearance()) c->endAppearanceTransition();
}

// ---- items ---------------------------------------------------------------------------

void ViewController::setTitle(const std::string& t) {
  title_ = t;
  navigationItem_.setTitle(t);
  tabBarItem_.title = t;
}

void ViewController::setToolbarItems(std::vector<BarButtonItemPtr> items, bool) {
  toolbarItems_ = std::move(items);
  if (auto* nav = navigationController()) nav->refreshBars();
}

void ViewController::setEditing(bool editing, bool) {
  editing_ = editing;
  if (editItem_) editItem_->setTitle(editing ? "Done" : "Edit");
}

BarButtonItemPtr ViewController::editButtonItem() {
  if (!editItem_) {
    editItem_ = BarButtonItem::withTitle(editing_ ? "Done" : "Edit", BarButtonItem::Style::Bordered,
                                         [this](BarButtonItem&) { setEditing(!editing_, true); });
  }
  return editItem_;
}

// ---- containment ---------------------------------------------------------------------

void ViewController::addChildViewController(ViewControllerPtr child) {
  if (!child || child->parent_ == this) return;
  child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
  ViewController* p = parent_;
  if (!p) return;
  // The parent's list may hold the last reference; without this, the erase could destroy the
  // controller while its method runs.
  auto keep = shared_from_this();
  auto& c = p->children_;
  c.erase(std::remove_if(c.begin(), c.end(), [this](auto& x) { return x.get() == this; }), c.end());
  parent_ = nullptr;
  didMoveToParentViewController(nullptr);
}

NavigationController* ViewController::navigationController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
  return nullptr;
}

TabBarController* ViewController::tabBarController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* t = dynamic_cast<TabBarController*>(p)) return t;
  return nullptr;
}

// ---- presentation -----------------------------------------------------------------------

namespace {

// The window dimmed around a form sheet, which it holds: it swallows the
// touches beside the sheet, and keeps the sheet in the middle as it turns.
class SheetDimming : public View {
 public:
  explicit SheetDimming(Rect frame) : View(frame) {
    setBackgroundColor(Color::black().withAlpha(0.4));
    setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  }
  const char* className() const override { return "SheetDimming"; }
  // Empty bodies end the responder chain here; the inherited ones would pass the touch to the
  // superview.
  void touchesBegan(const Touch&) override {}
  void touchesEnded(const Touch&) override {}
  // The flexible mask resizes this view with the window, the size change marks layout, and the
  // sheet is placed again from the window's present bounds.
  void layoutSubviews() override {
    Window* w = window();
    if (!w) return;
    for (const auto& sub : subviews())
      if (ViewController* vc = sub->viewController()) sub->setFrame(ViewController::presentedFrame(*vc, *w));
  }
};

}  // namespace

static ViewController* rootOf(ViewController* vc) {
  while (vc->parentViewController()) vc = vc->parentViewController();
  return vc;
}

Rect ViewController::presentedFrame(const ViewController& vc, const Window& w) {
  Rect b = w.bounds();
  switch (vc.modalPresentationStyle) {
    case ModalPresentationStyle::FormSheet:
      // In a window of 1024 by 768 this gives (242, 74, 540, 620), centred on (512, 384).
      return Rect(b.midX() - 270, b.midY() - 310, 540, 620);
    case ModalPresentationStyle::PageSheet:
      // A width of 1024 gives x = 512 - 384 = 128; at 768 or less the sheet fills the window.
      if (b.width() > 768) return Rect(b.midX() - 384, 0, 768, b.height());
      return b;
    default:
      return b;
  }
}

void ViewController::afterTransition(bool animated, const std::string& name, std::function<void()> finish) {
  // Unanimated, finish has run by the time this returns. Animated, it runs from the main loop,
  // with an empty animation serving as the timer.
  if (!animated) {
    finish();
    return;
  }
  View::animate(
      0.3, nullptr, [finish](bool) { finish(); }, 0, name);
}

// Presented controllers whose dismissal has begun (main thread): a
// presentation still in its animation then leaves the presenter shown.
static std::unordered_set<const ViewController*>& dismissing() {
  static std::unordered_set<const ViewController*> set;
  return set;
}

static bool coversPresenter(const ViewController& vc) {
  return vc.modalPresentationStyle == ModalPresentationStyle::FullScreen ||
         vc.modalPresentationStyle == ModalPresentationStyle::CurrentContext;
}

void ViewController::presentViewController(ViewControllerPtr vc, bool animated, std::function<void()> completion) {
  UI_MAIN_THREAD();
  if (!vc) return;
  if (presented_) {
    platform::log::line(std::string("Warning: attempt to present ") + vc->className() + " on " + className() +
                        " which is already presenting");
    return;
  }
  auto keep = shared_from_this();
  Window* w = isViewLoaded() ? view_->window() : nullptr;
  if (!w) w = keyWindow();
  presented_ = vc;
  presentedCovers_ = false;
  vc->presenting_ = this;
  // A controller shown again before its old dismissal finished must not be taken for one that is
  // leaving.
  dismissing().erase(vc.get());
  // With no window to show it in, the link between the two is still made and the completion runs,
  // but no view is placed and no appearance call is sent.
  if (!w) {
    if (completion) completion();
    return;
  }
  // The outermost container is what gets covered: for a screen inside tabs, the tab controller is
  // told and its view taken out.
  ViewController* top = rootOf(this);
  bool covers = coversPresenter(*vc);
  presentedCovers_ = covers;
  bool shown = !w->isHidden();
  vc->view();  // the platform loads the presented view first
  if (covers && shown) top->beginAppearanceTransition(false, animated);
  if (shown) vc->beginAppearanceTransition(true, animated);
  View* v = vc->view();
  v->setFrame(presentedFrame(*vc, *w));
  if (vc->modalPresentationStyle == ModalPresentationStyle::FormSheet) {
    // A form sheet is modal: the screens around it are dimmed and do not
    // answer while it is up.
    sheetDimming_ = make<SheetDimming>(w->bounds());
    w->addSubview(sheetDimming_);
    sheetDimming_->addSubview(vc->viewPtr());
  } else {
    w->addSubview(vc->viewPtr());
  }
  v->layoutIfNeeded();
  // What the window shows changed: views that follow its layout look again.
  w->setNeedsLayout();
  // Weak, as the container may be gone when the callback runs; keep and vc hold the two
  // controllers it works on.
  std::weak_ptr<ViewController> weakTop = top->weak_from_this();
  afterTransition(animated, "present", [this, keep, vc, covers, shown, weakTop, completion] {
    auto topVc = weakTop.lock();
    // Dismissed before the animation ended (a scanner that read a code at
    // once): the presenter's view stays where the dismissal put it back.
    if (covers && presented_ == vc && !dismissing().count(vc.get()) && topVc && topVc->view_ && topVc->view_->superview()) {
      coveredView_ = topVc->view_;
      // Read before removeFromSuperview, which clears the pointer. The dismissal needs this parent
      // to put the view back.
      coveredParent_ = topVc->view_->superview();
      topVc->view_->removeFromSuperview();
    }
    if (covers && shown && topVc) topVc->endAppearanceTransition();
    if (shown) vc->endAppearanceTransition();
    if (completion) completion();
  });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  UI_MAIN_THREAD();
  if (!presented_) {
    // A presented controller (or one inside a presented container) asks
    // its presenter.
    for (ViewController* v = this; v; v = v->parent_)
      if (v->presenting_) return v->presenting_->dismissViewController(animated, std::move(completion));
    return;
  }
  auto keep = shared_from_this();
  auto vc = presented_;
  // What is being typed on the leaving screen is taken now, not when its
  // view leaves the window after the animation.
  if (vc->view_) vc->view_->endEditing(true);
  // Set before the chain above is dismissed, so a presentation callback of vc that is still
  // pending finds it and leaves the presenter's view in place.
  dismissing().insert(vc.get());
  if (vc->presented_) vc->dismissViewController(false);  // the whole chain above goes
  ViewController* top = rootOf(this);
  // As it was presented: a presenter told it disappeared is told it is back.
  bool covers = presentedCovers_;
  Window* w = vc->view_ ? vc->view_->window() : nullptr;
  bool shown = w && !w->isHidden();
  if (shown) vc->beginAppearanceTransition(false, animated);
  // Empty when nothing was taken out: a sheet, or a cover dismissed before its presentation
  // callback ran.
  if (auto covered = coveredView_.lock()) {
    // Back where it was: right under the view that covered it (which leaves
    // after the transition), not under everything the window holds, where
    // a screen presented over others would end under its own presenter.
    if (coveredParent_) {
      View* over = vc->view_ ? vc->view_.get() : nullptr;
      if (over && over->superview() == coveredParent_)
        coveredParent_->insertSubviewBelow(covered, over);
      else
        coveredParent_->insertSubview(covered, 0);
    }
    // The window may have turned while it was covered: a presented screen
    // takes its place in the window as it is now (the window's own root
    // follows the window's layout), else the screen under it shows and
    // takes clicks beside it.
    if (w && top != w->rootViewController() && top->presentingViewController() && coveredParent_ == w)
      covered->setFrame(presentedFrame(*top, *w));
    coveredView_.reset();
    coveredParent_ = nullptr;
  }
  // Comes after the covered view was put back, so the appearance hooks find it in its window
  // again.
  if (covers && shown) top->beginAppearanceTransition(true, animated);
  std::weak_ptr<ViewController> weakTop = top->weak_from_this();
  std::weak_ptr<View> weakWindow = w ? w->weak_from_this() : std::weak_ptr<View>();
  afterTransition(animated, "dismiss", [this, keep, vc, covers, shown, weakTop, weakWindow, completion] {
    if (vc->view_) vc->view_->removeFromSuperview();
    // A second dismissal during the animation runs this callback twice. The tests on presented_
    // keep the later run from undoing the presentation of another controller made in between.
    if (presented_ == vc && sheetDimming_) {
      sheetDimming_->removeFromSuperview();
      sheetDimming_.reset();
    }
    if (auto window = weakWindow.lock()) window->setNeedsLayout();
    if (shown) vc->endAppearanceTransition();
    auto topVc = weakTop.lock();
    if (covers && shown && topVc) topVc->endAppearanceTransition();
    if (presented_ == vc) presented_.reset();
    vc->presenting_ = nullptr;
    dismissing().erase(vc.get());
    // Last, when the links are cleared, so the completion may present another controller at once.
    if (completion) completion();
  });
}

ViewController* ViewController::presentingViewController() const {
  for (const ViewController* v = this; v; v = v->parent_)
    if (v->presenting_) return v->presenting_;
  return nullptr;
}

// ---- rotation -------------------------------------------------------------------------------

Orientation ViewController::interfaceOrientation() const { return Application::shared().statusBarOrientation(); }

void ViewController::notifyRotation(Orientation from, Orientation to, int phase) {
  auto keep = shared_from_this();
  // Phase 0 is before the turn, 1 during it and other values after it, going by the hooks called.
  // Children and the presented controller hear it after this one.
  if (phase == 0)
    willRotateToInterfaceOrientation(to, 0.3);
  else if (phase == 1)
    willAnimateRotationToInterfaceOrientation(to, 0.3);
  else
    didRotateFromInterfaceOrientation(from);
  for (auto* c : childrenForAppearance()) c->notifyRotation(from, to, phase);
  if (presented_) presented_->notifyRotation(from, to, phase);
}

Responder* ViewController::nextResponder() const {
  // The view hands events to its controller, so the chain goes on from the view's superview. When
  // the view sits in no tree, the parent controller comes next.
  if (view_ && view_->superview()) return view_->superview();
  return parent_;
}

std::string ViewController::describe() const {
  std::string s = className();
  if (!title_.empty()) s += " \"" + title_ + "\"";
  return s;
}

ViewController* topViewController(ViewController* vc) {
  while (vc) {
    // A presented controller wins over the container's own content. The walk ends at a controller
    // with nothing further to show, a container without a current child included; null gives null.
    if (vc->presentedViewController()) {
      vc = vc->presentedViewController();
    } else if (auto* n = dynamic_cast<NavigationController*>(vc); n && n->topViewController()) {
      vc = n->topViewController();
    } else if (auto* t = dynamic_cast<TabBarController*>(vc); t && t->selectedViewController()) {
      vc = t->selectedViewController();
    } else {
      break;
    }
  }
  return vc;
}

}  // namespace platform::ui
