// The buddy list's contents: the store the segment chooses (all contacts
// by index letter, or the personal contact groups), the company directory
// tree under "Company Groups", presence order, search, the section index,
// row counts, the coalesced reload after avatar and presence changes, the
// deletion of personal contacts and groups, and the favourites segment.
// The same class is the contact picker (see BuddylistTableViewController.h
// for how to present one). A directory the web service did not give, or a
// disk without room for it, is said above the lists; pulling a list down, or
// coming back to the screen, asks the service again.
//
// Threads: the view work on the main thread; the coalesced reload loads the
// stores and builds the tree on a global queue under the screen's lock
// (`lock_`, recursive), which also guards the stores, `newds`, `groupSorted`,
// `count` and the row arrays.
// Ownership: as the base.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "iPad/UI/contacts/BuddylistTableViewController.h"
#include "platform/ui/PullToRefreshView.h"

class BuddyListContact;
class NgnGroupTree;
class NgnGroupUser;

// The listener of the contacts screen's own favourites picker.
class FavoriteListen : public TableDelegate {
 public:
  explicit FavoriteListen(BuddyListContact* owner);
  BuddyListContact* mOwner = nullptr;
};

class BuddyListContact : public BuddylistTableViewController, public platform::ui::PullToRefreshDelegate {
 public:
  using Store = std::map<std::string, std::vector<std::shared_ptr<NgnContact>>>;
  // The delay that gathers avatar and presence changes into one reload.
  static constexpr double kCoalesceSeconds = 1.5;

  BuddyListContact();
  ~BuddyListContact() override;
  const char* className() const override { return "BuddyListContact"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void loadContactDatabase() override;
  void loadSegmentClick() override;
  void loadGroupTreeDataFromDatabase();
  void SearchTable(const std::string& keyword) override;
  Store BuddyList() override;
  std::vector<std::string> mainTableSectionArray() override;
  int mainTableNumberOfItemsInSection(platform::ui::TableView& table, int section) override;
  bool DeleteUsers(const std::vector<std::string>& ids) override;
  bool DeleteGroup(const std::string& name) override;
  void ReloadBBlist() override {}
  void resetMyId();
  void updateDisplayNameAndAvatarChange();
  // Asks for one reload kCoalesceSeconds after the first request.
  void requestCoalescedReload();
  bool isWaitingForLoadingContactList() const { return waiting_; }
  // What the lists say above them: the directory could not be loaded, the
  // disk has no room for it (empty: nothing to say).
  static constexpr const char* kNotLoadedText = "The directory could not be loaded. Pull down to try again.";
  static constexpr const char* kStorageFullText = "Not enough storage space: the contacts cannot be saved.";
  std::string noticeText() const;
  // How many times the tree was built (tests count rebuilds).
  int buildCount() const { return buildCount_; }
  int32_t count() const { return count_; }

  // Presence order of a list (groups first, then statuses 1, 2, 5, 3, 4,
  // 8, the rest, then contacts that are not service users); the own id and,
  // while adding participants, the invited are left out.
  std::vector<TreeViewItemPtr> sortByStatusForTreeViewItemArray(const std::vector<TreeViewItemPtr>& items);
  TreeViewItemPtr initTreeViewItemFromNgnGroupTree(const std::shared_ptr<NgnGroupTree>& tree);
  static TreeViewItemPtr initTreeViewItemFromGroupName(const std::string& name, int32_t count);
  static TreeViewItemPtr initTreeViewItemFromNgnContact(const std::shared_ptr<NgnContact>& contact);
  static TreeViewItemPtr initTreeViewItemFromNgnGroupUser(const std::shared_ptr<NgnGroupUser>& user);
  int getItemsCountForGroupTree(const std::string& groupId);

  // --- Favourites segment ----------------------------------------------------
  void addFavorites() override;
  using BuddylistTableViewController::addFavorites;
  void addFavoriteView();
  void hideFavoriteView();
  void refreshDataFavorites();
  void refreshViewFavorites();
  std::shared_ptr<platform::ui::View> viewNoFavorite;
  std::shared_ptr<BuddyListContact> favoritePicker() const { return favoritePicker_; }

 private:
  void onContactEvent(int type);
  void onPresenceEvent(const platform::Notification& n);
  void onFavoritesEvent(const platform::Notification& n);
  // A built tree, made under the lock (any thread) and shown on the main
  // thread.
  struct Built {
    bool skipped = true;  // search text on screen: nothing was built
    bool cug = false;
    std::vector<TreeViewItemPtr> rows;
    int32_t count = 0;
  };
  Built buildTree(const std::string& searchText);
  std::string currentSearch() const;
  void showBuilt(const Built& built);
  void fillGroupChildren(const TreeViewItemPtr& item, const std::shared_ptr<NgnGroupTree>& tree);
  // The people of a company group and its sub-groups, the user left out.
  void collectGroupPeople(const std::string& groupId, std::set<std::string>& people, int depth);
  void loadStoreLocked();
  bool favoritesShown() const { return ContactType == kFavorites; }
  void showNotice();
  // Pulling either table down asks the service for the directory again.
  void scrollViewDidScroll(platform::ui::ScrollView& s) override;
  void scrollViewDidEndDragging(platform::ui::ScrollView& s, bool willDecelerate) override;
  void pullToRefreshDidTriggerRefresh(platform::ui::PullToRefreshView&) override;
  bool pullToRefreshDataSourceIsLoading(platform::ui::PullToRefreshView&) override { return pulling_; }
  platform::ui::PullToRefreshView* pullHeaderOf(platform::ui::ScrollView& s) const;
  void endPull();

  std::recursive_mutex lock_;
  Store newds, contacts_, allContacts, contactZevri;
  std::vector<std::string> groupSorted;
  int32_t count_ = 0;
  bool waiting_ = false;
  // The gathering delay is over and the tree is being built: a request now
  // may come too late for that build, so it asks for one more.
  bool building_ = false, again_ = false;
  int buildCount_ = 0;
  std::unique_ptr<FavoriteListen> favoriteListen;
  std::shared_ptr<BuddyListContact> favoritePicker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<platform::ui::PullToRefreshView> pullGroups_, pullCompany_;
  std::shared_ptr<platform::ui::Label> noticeGroups_, noticeCompany_;
  bool pulling_ = false;
};
