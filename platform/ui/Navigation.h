// A stack of controllers under a navigation bar, with an optional toolbar
// showing the top controller's toolbar items. Main thread only.
#pragma once

#include "platform/ui/ViewController.h"

namespace platform::ui {

class NavigationController;

class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShowViewController(NavigationController&, ViewController&, bool /*animated*/) {}
  virtual void didShowViewController(NavigationController&, ViewController&, bool /*animated*/) {}
};

class NavigationController : public ViewController {
 public:
  explicit NavigationController(ViewControllerPtr root = nullptr);
  const char* className() const override { return "NavigationController"; }

  std::vector<ViewControllerPtr> viewControllers() const { return stack_; }
  ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  // The top controller, or what it presents.
  ViewController* visibleViewController() const;

  void pushViewController(ViewControllerPtr vc, bool animated);
  // Returns the popped controller (null at the root).
  ViewControllerPtr popViewController(bool animated);
  std::vector<ViewControllerPtr> popToRootViewController(bool animated);
  std::vector<ViewControllerPtr> popToViewController(const ViewController* vc, bool animated);
  void setViewControllers(std::vector<ViewControllerPtr> list, bool animated = false);

  NavigationBar* navigationBar() const { return bar_.get(); }
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);
  Toolbar* toolbar() const { return toolbar_.get(); }
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool hidden, bool animated = false);
  NavigationControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(NavigationControllerDelegate* d) { delegate_ = d; }

  void loadView() override;
  std::vector<ViewController*> childrenForAppearance() const override;
  void refreshBars();
  void layoutContent();

 private:
  // Moves from `from` to the new top, with appearance callbacks when shown.
  void transition(ViewControllerPtr from, bool animated, const char* name);
  std::vector<ViewControllerPtr> stack_;
  std::shared_ptr<NavigationBar> bar_;
  std::shared_ptr<Toolbar> toolbar_;
  ViewPtr content_;
  NavigationControllerDelegate* delegate_ = nullptr;
  bool barHidden_ = false;
  bool toolbarHidden_ = true;
};

}  // namespace platform::ui
