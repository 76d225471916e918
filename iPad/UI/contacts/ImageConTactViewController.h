// The participant grid: the user's personal contacts as avatar cells,
// under a carousel of hubs (the user, then one person per group of people
// the user tends to invite to meetings together). A centred hub fills the
// grid with its group; a tap on the centred hub selects the whole grid.
// Selected contacts become a meeting on the MCU, a chat or a call through
// the action menu. The grid is reordered by dragging; the order is kept
// per account under "storeIndexDrag_%@".
//
// The groups come from the invitation counters meeting creation keeps
// ("%@_countNode3Dmeeting.tmp", "%@_count2Node3Dmeeting.tmp"): they are
// computed on a background thread when the number of past meetings has
// changed since the last computation, and stored per account
// ("dataHistoryMCU_%@", "listTopFriends_%@", "listFriendsFromTop_%@").
//
// Threads: main thread, except createNodeForMatrixBuddy (a background
// thread), which takes `lock_` for the contact table and waits for the
// main thread to replace the grid's list. Ownership: made by the buddy
// list (or plainly) and kept by whoever shows it; the background
// computation holds only a weak reference.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "iPad/UI/app/shared/StackMenu.h"
#include "iPad/UI/contacts/FrequentPartners.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Carousel.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/ViewController.h"

class NgnContact;
class NgnSipService;
class CellCollectionCell;

class ImageConTactViewController : public platform::ui::ViewController,
                                   public StackMenuOwner,
                                   public platform::ui::CollectionViewDataSource,
                                   public platform::ui::CollectionViewDelegate,
                                   public platform::ui::CarouselDataSource,
                                   public platform::ui::CarouselDelegate {
 public:
  using ContactList = std::vector<std::shared_ptr<NgnContact>>;
  using GroupMap = std::map<std::string, ContactList>;

  ImageConTactViewController();
  ~ImageConTactViewController() override;
  const char* className() const override { return "ImageConTactViewController"; }

  // --- Lifecycle --------------------------------------------------------------
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;
  bool canBecomeFirstResponder() const override { return true; }

  // --- Frequent-partner groups --------------------------------------------------
  // Replaces `buddylist` with the friend service's groups (empty ones kept).
  void loadContact();
  // The full participant list of `groups` in the stored drag order; the grid
  // shows it before this returns.
  ContactList NewArrayFromNSDictionary(const GroupMap& groups);
  void setFriendList(const ContactList& list);
  // Computes and stores the groups (a background thread).
  void createNodeForMatrixBuddy();
  static std::set<contacts::PartnerGroup> partition(const int32_t* rows, int rowCount, int perRow, float threshold) {
    return contacts::partition(rows, rowCount, perRow, threshold);
  }
  // The carousel from the stored grouping, or the user over the grid's list.
  void finishReloadBuddyList();
  // Uses the stored grouping while the number of past meetings is unchanged
  // (and not 0), else starts a new computation.
  void reloadGroupingIfNeeded();

  // --- Grid, carousel and actions -----------------------------------------------
  void Action();
  void ActionSize();
  void refreshList();
  void touchEvent(int index) override;
  void callMCU();
  void buttonTappedAtIndex(int index);
  void refreshSelectID();
  void selectPosition(int row);
  void deselectPosition(int row);
  void setCellSelection(CellCollectionCell& cell, bool selected);
  void handleGesture(platform::ui::PanGestureRecognizer& pan);
  void updateDisplayNameAndAvatarChange();
  void getResault(const platform::Notification& n);
  void showTip();
  void hideTip();

  // CollectionViewDataSource / CollectionViewDelegate.
  int numberOfItems(platform::ui::CollectionView&, int section) override;
  platform::ui::CollectionViewCellPtr cellForItem(platform::ui::CollectionView&, platform::ui::IndexPath p) override;
  bool canMoveItem(platform::ui::CollectionView&, platform::ui::IndexPath) override { return true; }
  void moveItem(platform::ui::CollectionView&, platform::ui::IndexPath from, platform::ui::IndexPath to) override;
  void didSelectItem(platform::ui::CollectionView&, platform::ui::IndexPath p) override;
  void didDeselectItem(platform::ui::CollectionView&, platform::ui::IndexPath p) override;
  platform::ui::Size sizeForItem(platform::ui::CollectionView&, platform::ui::IndexPath) override;
  void willEndMovingItem(platform::ui::CollectionView&, platform::ui::IndexPath to) override;
  void didEndMovingItem(platform::ui::CollectionView&, platform::ui::IndexPath to) override;

  // CarouselDataSource / CarouselDelegate.
  int numberOfItemsInCarousel(platform::ui::Carousel&) override;
  platform::ui::ViewPtr carouselViewForItem(platform::ui::Carousel&, int index, platform::ui::ViewPtr reusing) override;
  void carouselCurrentItemIndexDidChange(platform::ui::Carousel&) override;
  void carouselDidEndScrollingAnimation(platform::ui::Carousel&) override;
  void carouselWillBeginScrollingAnimation(platform::ui::Carousel&) override;
  void carouselDidEndDragging(platform::ui::Carousel&, bool willDecelerate) override;
  void carouselDidSelectItemAtIndex(platform::ui::Carousel&, int index) override;

  // --- State (read by tests) ------------------------------------------------------
  GroupMap buddylist;
  ContactList listfriends;
  ContactList topUser;
  std::vector<ContactList> listFriendsFromTop;
  bool loadSmartBuddyList = false;
  std::map<std::string, std::string> selectedIdx;
  ContactList passListChecked;
  unsigned cellSizeImage = 90;
  bool isWaitingForLoadingContactList = false;
  std::optional<platform::ui::IndexPath> lastAccessed;
  std::vector<std::string> dragUsersName;
  platform::ui::BarButtonItemPtr btnAction, btnSizeImage, btnLeftAction;
  std::shared_ptr<StackMenu> stackMenu;
  std::shared_ptr<platform::ui::Label> pv;
  std::shared_ptr<platform::ui::Carousel> carousel;
  std::shared_ptr<platform::ui::Label> nameVip;
  std::shared_ptr<platform::ui::CollectionView> collectionView;
  std::shared_ptr<platform::ui::PanGestureRecognizer> panSelect;
  NgnSipService* mSipService = nullptr;
  // Grid reloads so far (each full reload of the collection).
  int gridReloads = 0;
  // Computations started and not yet handed back to the main thread.
  int groupingsRunning = 0;
  static platform::dispatch::SerialQueue& groupingQueue();

  static constexpr double kReloadDelay = 1.5;
  static constexpr double kTipSeconds = 2;
  // Once per run of the application.
  static bool& tipShown();

 private:
  void reloadGrid();
  void reloadFullList();
  void layoutForOrientation();
  void onContactEvent(const platform::Notification& n);
  void onPresenceEvent(const platform::Notification& n);
  void scheduleCoalescedReload();
  void showCentredMembers();
  void updateTitle();
  std::string key(const std::string& format) const;

  std::mutex lock_;
  platform::DelayedHandle reloadTimer_, tipTimer_;
};
