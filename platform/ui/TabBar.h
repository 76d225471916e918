// Tabs of controllers with a tab bar at the bottom: badges on the items,
// the selection changed by code (no delegate calls) or by a user tap
// (should-select and did-select). Main thread only.
#pragma once

#include "platform/ui/ViewController.h"

namespace platform::ui {

class TabBarController;

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  virtual bool shouldSelectViewController(TabBarController&, ViewController&) { return true; }
  virtual void didSelectViewController(TabBarController&, ViewController&) {}
};

// The bar: one button per tab item, with its badge.
class TabBar : public View {
 public:
  explicit TabBar(TabBarController* owner);
  const char* className() const override { return "TabBar"; }
  std::string describe() const override;
  void rebuild();
  void layoutSubviews() override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;
  View* hitTest(Point p) override;
  void touchesEnded(const Touch& t) override;
  void touchesBegan(const Touch&) override {}
  int indexAt(Point p) const;

 private:
  TabBarController* owner_;
};

class TabBarController : public ViewController {
 public:
  TabBarController();
  const char* className() const override { return "TabBarController"; }

  const std::vector<ViewControllerPtr>& viewControllers() const { return tabs_; }
  void setViewControllers(std::vector<ViewControllerPtr> list, bool animated = false);
  int selectedIndex() const { return selected_; }
  // Programmatic selection: no delegate calls.
  void setSelectedIndex(int index);
  ViewController* selectedViewController() const;
  void setSelectedViewController(const ViewController* vc);
  // A tap on tab `index` as the user makes it: asks shouldSelect, selects,
  // calls didSelect; a tap on the selected navigation tab pops to its root.
  void userSelect(int index);
  TabBar* tabBar() const { return bar_.get(); }
  TabBarControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(TabBarControllerDelegate* d) { delegate_ = d; }
  std::vector<ViewControllerPtr> customizableViewControllers;
  // The badge of a tab (none: no badge).
  std::optional<std::string> badgeValue(int index) const;
  void setBadgeValue(int index, std::optional<std::string> badge);

  void loadView() override;
  std::vector<ViewController*> childrenForAppearance() const override;
  void layoutContent();

 private:
  void show(int index, bool animated);
  std::vector<ViewControllerPtr> tabs_;
  std::shared_ptr<TabBar> bar_;
  TabBarControllerDelegate* delegate_ = nullptr;
  int selected_ = -1;
};

}  // namespace platform::ui
