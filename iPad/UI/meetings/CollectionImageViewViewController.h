// A grid of contact avatars that picks meeting participants by tapping or
// by dragging a finger across them; its call action creates a meeting with
// the picked contacts at once.
//
// Threads: main thread only.
// Ownership: embedded by the screen that acts as its delegate (not owned).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ViewController.h"

class NgnContact;

class passListDelegate {
 public:
  virtual ~passListDelegate() = default;
  // The picked contacts, in picking order, after every change.
  virtual void PassCheckedNSMutableArray(const std::vector<std::shared_ptr<NgnContact>>& /*list*/) {}
  virtual void passElementContact(const std::shared_ptr<NgnContact>& /*contact*/) {}
};

class CollectionImageViewViewController : public platform::ui::ViewController,
                                          private platform::ui::CollectionViewDataSource,
                                          private platform::ui::CollectionViewDelegate {
 public:
  using ContactMap = std::map<std::string, std::vector<std::shared_ptr<NgnContact>>>;
  explicit CollectionImageViewViewController(std::string nibName = "CollectionImageViewViewController");
  const char* className() const override { return "CollectionImageViewViewController"; }

  // Set before the view loads.
  void setBuddylist(std::shared_ptr<ContactMap> list) { buddylist_ = std::move(list); }
  const std::shared_ptr<ContactMap>& buddylist() const { return buddylist_; }
  void setDelegate(passListDelegate* d) { delegate_ = d; }
  passListDelegate* delegate() const { return delegate_; }
  const std::vector<std::shared_ptr<NgnContact>>& listfriends() const { return listfriends_; }
  const std::vector<std::shared_ptr<NgnContact>>& passListChecked() const { return passListChecked_; }
  const std::map<std::string, std::string>& selectedIdx() const { return selectedIdx_; }
  platform::ui::CollectionView* collectionView() const { return grid_.get(); }

  // Creates a meeting with the picked contacts; nothing when none is picked.
  void callMCU();
  void selectCellForCollectionView(platform::ui::IndexPath p);
  void deselectCellForCollectionView(platform::ui::IndexPath p);
  void resetSelectedCells();
  void reloading();
  // A drag's movement (the pan gesture's action).
  void handleGesture(platform::ui::GestureRecognizer& g);

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  bool picked(int row) const { return selectedIdx_.count(std::to_string(row)) > 0; }
  void showCell(platform::ui::IndexPath p);
  int numberOfItems(platform::ui::CollectionView&, int) override { return int(listfriends_.size()); }
  platform::ui::CollectionViewCellPtr cellForItem(platform::ui::CollectionView& c, platform::ui::IndexPath p) override;
  void didSelectItem(platform::ui::CollectionView& c, platform::ui::IndexPath p) override;
  void didDeselectItem(platform::ui::CollectionView& c, platform::ui::IndexPath p) override;

  std::shared_ptr<ContactMap> buddylist_;
  passListDelegate* delegate_ = nullptr;
  std::vector<std::shared_ptr<NgnContact>> listfriends_;
  std::vector<std::shared_ptr<NgnContact>> passListChecked_;
  std::map<std::string, std::string> selectedIdx_;
  std::optional<platform::ui::IndexPath> lastAccessed_;
  std::shared_ptr<platform::ui::CollectionView> grid_;
  std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
};
