// The participant grid on a screen of its own, opened by the meetings tab's
// "Quick Meeting": the user's contacts as avatars, picked by tapping or by
// dragging a finger across them; Call creates a meeting with the picked
// contacts at once and joins it (the grid's call action), Cancel leaves.
//
// Threads: main thread only.
// Ownership: made and presented by the meetings tab; it owns the grid.
#pragma once

#include <memory>
#include <vector>

#include "iPad/UI/meetings/CollectionImageViewViewController.h"
#include "platform/ui/Bars.h"
#include "platform/ui/ViewController.h"

class QuickMeetingViewController : public platform::ui::ViewController, public passListDelegate {
 public:
  QuickMeetingViewController();
  const char* className() const override { return "QuickMeetingViewController"; }

  CollectionImageViewViewController* grid() const { return grid_.get(); }
  const platform::ui::BarButtonItemPtr& callItem() const { return call_; }
  const platform::ui::BarButtonItemPtr& cancelItem() const { return cancel_; }

  void PassCheckedNSMutableArray(const std::vector<std::shared_ptr<NgnContact>>& list) override;

  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;

 private:
  void callPicked();
  std::shared_ptr<CollectionImageViewViewController> grid_;
  std::shared_ptr<platform::ui::NavigationBar> bar_;
  platform::ui::NavigationItem item_;
  platform::ui::BarButtonItemPtr call_, cancel_;
};
