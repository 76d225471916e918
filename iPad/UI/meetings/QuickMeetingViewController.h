// The participant grid on a screen of its own, opened by the meetings tab's
// "Quick Meeting": the people the user can invite as avatars (the personal
// contacts, then the company directory's members, each person once, never
// the user), picked by tapping or by dragging a finger across them; Call
// creates a meeting with the picked contacts at once and joins it (the
// grid's call action), Cancel leaves. With nobody to offer, the page says so.
//
// Threads: main thread only.
// Ownership: made and presented by the meetings tab; it owns the grid.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/meetings/CollectionImageViewViewController.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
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

  // The people offered, by group: the personal contact groups as they are,
  // then each directory group with its members not offered before.
  static std::map<std::string, std::vector<std::shared_ptr<NgnContact>>> people();
  // The line shown when nobody can be offered (hidden otherwise).
  platform::ui::Label* emptyNote() const { return note_.get(); }

 private:
  void callPicked();
  std::shared_ptr<CollectionImageViewViewController> grid_;
  std::shared_ptr<platform::ui::NavigationBar> bar_;
  platform::ui::NavigationItem item_;
  platform::ui::BarButtonItemPtr call_, cancel_;
  std::shared_ptr<platform::ui::Label> note_;
};
