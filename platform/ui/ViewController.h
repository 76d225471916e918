// View controllers: a lazily loaded view, appearance callbacks driven by
// the containers (window root, navigation, tab bar, presentation, pop-over)
// exactly once per transition, rotation hooks, modal presentation, and the
// bar items a controller shows. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

class NavigationController;
class TabBarController;
class ViewController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet, CurrentContext, OverFullScreen };
enum class ModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve, PartialCurl };

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
 public:
  // `nibName` names an interface in the Registry that builds the view.
  explicit ViewController(std::string nibName = {});
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;
  virtual const char* className() const { return "ViewController"; }
  // The classes of the screens that have appeared since the program
  // started, each once, in the order they first did: the record of a screen
  // that closes as it appears (a composer handing its message on) too.
  static const std::vector<std::string>& appearedClasses();

  // The view, loaded on first use (loadView, then viewDidLoad).
  View* view();
  ViewPtr viewPtr();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(ViewPtr v);
  const std::string& nibName() const { return nibName_; }
  // Builds the view: the Registry's interface of nibName when there is one,
  // else a plain view of the screen's size.
  virtual void loadView();
  virtual void viewDidLoad() {}
  // Memory pressure: drops the view when it is off screen.
  virtual void didReceiveMemoryWarning();
  virtual void viewDidUnload() {}

  // Appearance; overrides should call the base (it does nothing today).
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
  Appearance appearance() const { return appearance_; }
  bool isVisible() const { return appearance_ == Appearance::Appeared; }
  // Containers call these; repeated calls for the same state are ignored,
  // and they are forwarded to the children whose views are shown.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  virtual std::vector<ViewController*> childrenForAppearance() const;

  // Identity and bar items.
  const std::string& title() const { return title_; }
  virtual void setTitle(const std::string& t);
  NavigationItem& navigationItem() { return navigationItem_; }
  TabBarItem& tabBarItem() { return tabBarItem_; }
  const std::vector<BarButtonItemPtr>& toolbarItems() const { return toolbarItems_; }
  void setToolbarItems(std::vector<BarButtonItemPtr> items, bool animated = false);
  bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
  void setHidesBottomBarWhenPushed(bool h) { hidesBottomBar_ = h; }
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  // An "Edit"/"Done" item that toggles editing.
  BarButtonItemPtr editButtonItem();
  int tag = 0;

  // Containment.
  ViewController* parentViewController() const { return parent_; }
  const std::vector<ViewControllerPtr>& childViewControllers() const { return children_; }
  void addChildViewController(ViewControllerPtr child);
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(ViewController*) {}
  virtual void didMoveToParentViewController(ViewController*) {}
  NavigationController* navigationController() const;
  TabBarController* tabBarController() const;

  // Modal presentation. The completion runs after the transition (on the
  // main run loop after the animation when animated, else at once).
  void presentViewController(ViewControllerPtr vc, bool animated, std::function<void()> completion = {});
  // Dismisses what this controller presents, or this controller when it is
  // presented and presents nothing.
  void dismissViewController(bool animated, std::function<void()> completion = {});
  ViewController* presentedViewController() const { return presented_.get(); }
  // The presenter of this controller or of the container it is in.
  ViewController* presentingViewController() const;
  ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::FullScreen;
  ModalTransitionStyle modalTransitionStyle = ModalTransitionStyle::CoverVertical;
  Size preferredContentSize{320, 480};  // in pop-overs and form sheets

  // Rotation. The window's root is asked and told; containers forward.
  virtual bool shouldAutorotateToInterfaceOrientation(Orientation) { return true; }
  virtual bool shouldAutorotate() { return true; }
  virtual unsigned supportedInterfaceOrientations() { return OrientationMask::All; }
  virtual void willRotateToInterfaceOrientation(Orientation, double /*duration*/) {}
  virtual void willAnimateRotationToInterfaceOrientation(Orientation, double /*duration*/) {}
  virtual void didRotateFromInterfaceOrientation(Orientation) {}
  Orientation interfaceOrientation() const;
  // Tells this controller and the shown children about a rotation.
  void notifyRotation(Orientation from, Orientation to, int phase);

  Responder* nextResponder() const override;
  // For dumps: the class name and title.
  std::string describe() const;
  // Frame a presented controller's view takes in a window.
  static Rect presentedFrame(const ViewController& vc, const Window& w);

 protected:
  // Runs `finish` at once, or after the transition time when animated.
  static void afterTransition(bool animated, const std::string& name, std::function<void()> finish);
  std::vector<ViewControllerPtr> children_;

 private:
  friend class NavigationController;
  friend class TabBarController;
  std::string nibName_;
  std::string title_;
  ViewPtr view_;
  ViewController* parent_ = nullptr;
  ViewControllerPtr presented_;
  ViewController* presenting_ = nullptr;
  std::weak_ptr<View> coveredView_;  // the presenter's view taken off for a full-screen modal
  View* coveredParent_ = nullptr;
  // Whether the controller presented now was shown as covering this one:
  // its dismissal undoes what its presentation did, even when it changed
  // its presentation style meanwhile (a screen setting it as it loads).
  bool presentedCovers_ = false;
  // The dimmed window behind a form sheet presented by this one: it takes
  // the touches meant for the screens under the sheet.
  ViewPtr sheetDimming_;
  NavigationItem navigationItem_;
  TabBarItem tabBarItem_;
  std::vector<BarButtonItemPtr> toolbarItems_;
  BarButtonItemPtr editItem_;
  Appearance appearance_ = Appearance::Disappeared;
  bool transitionAppearing_ = false;
  bool hidesBottomBar_ = false;
  bool editing_ = false;
};

// The controller at the top of what a window shows (following presented
// controllers, navigation tops and selected tabs).
ViewController* topViewController(ViewController* root);

}  // namespace platform::ui
