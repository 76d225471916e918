// The buddy-list screen and every contact picker. The base owns the views
// and the user's interaction: the segmented control (favourites, personal
// groups, all contacts), the toolbar with the search bar, the group table
// (one section per group, headers that collapse or tick the group), the
// company-group table with its path bar, the favourites table, the row
// taps and the selection of a picker. A subclass supplies the data
// (BuddyListContact is the one in use).
//
// Using it as a contact picker:
//   auto picker = std::make_shared<BuddyListContact>();
//   picker->setDelegate(&listener);          // a TableDelegate, borrowed
//   picker->setIsShowBackBtn(true);          // picker mode: Back, token field
//   picker->setIsShowDoneBtn(true);          // Done (multi-select only)
//   // adding group participants: setIsAddGroupParticipant(true) and
//   // setListInvited(current participants) leave those out of the list.
//   presenter.presentViewController(picker, true, [picker] {
//     picker->setIsSingle(true);             // true then option(): multi-select
//     picker->option();                      // false then option(): single
//   });
// The delegate is told of a row tap (shouldContinueAfterClickContact, in
// both modes), Done (shouldContinueWithMultiContact with checkedContacts:
// ticked contacts and typed ids, in ticking order) and Back
// (dismissContactView); it dismisses the picker itself. An unset callback
// means the delegate does not answer: Back or Done then do nothing.
//
// Threads: main thread only (the subclass builds its data on a background
// queue under its own lock).
// Ownership: the contacts tab keeps one in its navigation; a picker lives
// from its creation by the caller until the delegate dismisses it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/app/shared/StackMenu.h"
#include "iPad/UI/contacts/GroupTableView.h"
#include "iPad/UI/contacts/SelectionCells.h"
#include "iPad/UI/contacts/TreeViewItem.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/TokenField.h"
#include "platform/ui/ViewController.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "platform/qr/QRCaptureReader.h"

class NgnContact;
class NgnFavorite;
class NgnSipService;

// One entry of a picker's selection: a ticked contact, or an identifier the
// user typed (contact null).
struct CheckedContact {
  std::shared_ptr<NgnContact> contact;
  std::string text;
  // The contact's id, or the typed text.
  std::string zevriId() const;
};

// The picker's delegate; every callback optional.
class TableDelegate {
 public:
  virtual ~TableDelegate() = default;
  std::function<void(const std::shared_ptr<NgnContact>&)> shouldContinueAfterClickContact;
  std::function<void(const std::vector<CheckedContact>&)> shouldContinueWithMultiContact;
  std::function<void()> dismissContactView;
};

// Where the buddy list hands a meeting over to meeting creation. A
// participant entry is {"name": display name, "rollUser": "0", "id": main
// number}. Unset hooks do nothing.
struct BuddyListMeetingHandOver {
  // An immediate meeting with these participants, submitted at once.
  std::function<void(const std::vector<platform::Value>& participants)> startMeeting;
  // The meeting-creation screen, presented modally from `from`, with no
  // participant or one (and its number as the selected name).
  std::function<void(platform::ui::ViewController& from, const std::vector<platform::Value>& participants,
                     const std::vector<std::string>& selectedNames)>
      openMeetingCreation;
};

class ImageConTactViewController;
class ContactsViewController;

class BuddylistTableViewController : public platform::ui::ViewController,
                                     public StackMenuOwner,
                                     public platform::ui::TableViewDataSource,
                                     public platform::ui::TableViewDelegate,
                                     public platform::ui::SearchBarDelegate,
                                     public platform::ui::TokenFieldDelegate,
                                     public platform::ui::AlertViewDelegate,
                                     public MyTableViewCellDelegate,
                                     public MyTableViewGroupCellDelegate,
                                     public GroupTableViewDelegate {
 public:
  enum ContactKind : int32_t { kAllContacts = 0, kPersonalContacts = 1, kFavorites = 2 };
  static constexpr int kSearchIconTag = 300;

  explicit BuddylistTableViewController(const std::string& nibName = "BuddylistTableViewController");
  ~BuddylistTableViewController() override;
  const char* className() const override { return "BuddylistTableViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;
  void viewDidLayoutSubviews() override;

  // --- What the subclass supplies (the base's versions do nothing) ----------
  virtual void loadContactDatabase() {}
  virtual void loadSegmentClick() {}
  virtual void ReloadBBlist() {}
  virtual void SearchTable(const std::string& /*keyword*/) {}
  virtual std::map<std::string, std::vector<std::shared_ptr<NgnContact>>> BuddyList() { return {}; }
  virtual std::vector<std::string> mainTableSectionArray() { return {}; }
  virtual int mainTableNumberOfItemsInSection(platform::ui::TableView& table, int section);
  virtual bool DeleteUsers(const std::vector<std::string>& /*ids*/) { return false; }
  virtual bool DeleteGroup(const std::string& /*name*/) { return false; }
  virtual void addFavorites() {}

  // --- Offered to the subclass and to other screens --------------------------
  void refeshTableView();
  platform::ui::TableView* getTableView() const;
  void setCurrentTableIdForCUG() { currentTableId = 1; }
  void setCurrentTableIdForPrivateContact() { currentTableId = 0; }
  bool isUsingCUGTable() const { return currentTableId == 1; }
  void showCUGTable();
  void showPrivateContactTable();
  void onCUGGroupClick(const TreeViewItemPtr& group);
  void showOrHideGroupTableBar();
  void setLabelGroupNameText(const std::string& text);
  // Adds the contact's main number as a messages favourite (alerts say how).
  void addFavorites(const std::shared_ptr<NgnContact>& contact) override;
  void OpenDetailContact(const std::shared_ptr<NgnContact>& contact) override;
  void CheckCTwithGroupName(const std::string& groupName, const std::vector<TreeViewItemPtr>& items) override;

  // --- Picker ------------------------------------------------------------------
  TableDelegate* delegate() const { return delegate_; }
  void setDelegate(TableDelegate* d) { delegate_ = d; }
  bool isShowBackBtn = false;
  bool isShowDoneBtn = false;
  bool isAddGroupParticipant = false;
  void setIsShowBackBtn(bool b) { isShowBackBtn = b; }
  void setIsShowDoneBtn(bool b) { isShowDoneBtn = b; }
  void setIsAddGroupParticipant(bool b) { isAddGroupParticipant = b; }
  void setListInvited(std::vector<std::shared_ptr<NgnContact>> list) { listInvited = std::move(list); }
  bool isSingle() const { return isSingle_; }
  void setIsSingle(bool single);
  // Toggles between single-contact and multi-select mode (view loaded only).
  void option();
  void dismissView();
  void doneBtnPress();
  int checkIsExitContact(const NgnContact& contact) const;
  int checkIsExistZevriId(const std::string& id) const;
  bool checkIsExitGroup(const std::string& name) const;
  std::string checkGroupOfContact(const std::shared_ptr<NgnContact>& contact);

  // --- Group path --------------------------------------------------------------
  void backToParent(const TreeViewItemPtr& item) override;
  void presentGroupTableViewController(platform::ui::ViewControllerPtr vc) override;
  void dismissGroupTableViewController(bool animated, std::function<void()> completion) override;

  // --- Table source and delegate -----------------------------------------------
  int numberOfSections(platform::ui::TableView& t) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  std::vector<std::string> sectionIndexTitles(platform::ui::TableView& t) override;
  int sectionForSectionIndexTitle(platform::ui::TableView& t, const std::string& title, int index) override;
  bool canEditRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView& t, platform::ui::TableViewCell::EditingStyle s,
                          platform::ui::IndexPath p) override;
  double heightForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  double heightForHeader(platform::ui::TableView& t, int section) override;
  platform::ui::ViewPtr viewForHeader(platform::ui::TableView& t, int section) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;

  // --- Search bar, token field ---------------------------------------------
  void searchContact();
  void searchBarTextDidBeginEditing(platform::ui::SearchBar&) override;
  void searchBarTextDidEndEditing(platform::ui::SearchBar&) override;
  void searchBarTextDidChange(platform::ui::SearchBar&, const std::string& text) override;
  void searchBarSearchButtonClicked(platform::ui::SearchBar&) override;
  void searchBarCancelButtonClicked(platform::ui::SearchBar&) override;
  void tokenFieldTextDidChange(platform::ui::TokenField&, const std::string& text) override;
  void tokenFieldDidRemoveToken(platform::ui::TokenField&, const std::string& id) override;
  void tokenFieldDidEnterText(platform::ui::TokenField&, const std::string& text) override;
  void tokenFieldDidResize(platform::ui::TokenField&) override;

  void sendClicked();
  void sectionHeaderTapped(int section);

  // --- Toolbar of the contacts screen -----------------------------------------
  // "Select" enters multi-select mode (then reads "Cancel" and leaves it);
  // "List" pushes the plain contact list, kept once made.
  std::shared_ptr<platform::ui::Button> selectButton, listButton;
  std::shared_ptr<ContactsViewController> contactList;
  void showContactList();

  // --- Participant grid ------------------------------------------------------
  // The toolbar's "Grid" button pushes the one participant grid.
  void showParticipantGrid();
  std::shared_ptr<platform::ui::Button> gridButton;
  std::shared_ptr<ImageConTactViewController> participantGrid;

  // --- Add and action menus ---------------------------------------------------
  static constexpr int kAddMenuTag = 10, kOneContactMenuTag = 1, kContactsMenuTag = 2, kGroupsMenuTag = 0;
  static constexpr int kAllActionSheetTag = 999, kDeleteGroupsAlertTag = 106;
  static BuddyListMeetingHandOver& meetingHandOver();
  // The participant entry of a contact.
  static platform::Value meetingEntry(const NgnContact& contact);
  void addAttachmentClicked();
  // The action button (the bar's "action" item).
  void actionClicked();
  // The "All" sheet's "Add Phone Contact": the address book's new-person
  // screen, pushed; popped when saved or cancelled, the list reloading after
  // a save.
  void addPhoneContact();
  void touchEvent(int index) override;
  void createMCUConference(const std::shared_ptr<NgnContact>& contact);
  void deleteFriends();
  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
  std::shared_ptr<StackMenu> stackMenu;
  std::shared_ptr<platform::ui::ActionSheet> actMultiSelect;

  // --- Scanning QR codes -----------------------------------------------------
  // The scanner screen from platform version 7, else the in-place scanner.
  void scanQRCode();
  void captureResult(const std::string& text);
  void backAction();
  void animation1();
  std::unique_ptr<platform::qr::QRCaptureReader> capture;
  bool isScan = false;
  std::shared_ptr<platform::Timer> scanTimer;
  int32_t num = 0;
  bool upOrdown = false;
  std::shared_ptr<platform::ui::ImageView> imageBg, line;
  std::shared_ptr<platform::ui::Label> label;
  platform::ui::BarButtonItemPtr scanCancelItem;  // "Cancel" while scanning in place
  std::string user_id;

  // --- State -------------------------------------------------------------------
  std::map<std::string, bool> collapseGroups;
  std::shared_ptr<platform::ui::SearchBar> temp;
  std::shared_ptr<platform::ui::View> Itemp;
  std::shared_ptr<platform::ui::Label> UserID;
  std::shared_ptr<platform::ui::SegmentedControl> contactSegmentedControl;
  platform::ui::BarButtonItemPtr call, addAttachButton;
  std::shared_ptr<platform::ui::Button> backBtn, doneBtn, searchIcon;
  bool isSearching = false;
  std::vector<CheckedContact> checkedContacts;
  std::vector<std::string> checkedGroups;
  std::map<std::string, int> BuddyListCheckElementCount;
  std::shared_ptr<platform::ui::Label> labelFriendsCount, labelFriendsCountForPrivateContactTable;
  int32_t ContactType = kPersonalContacts;
  std::shared_ptr<platform::ui::TableView> tbvFavorite;
  std::vector<std::shared_ptr<NgnFavorite>> favorites;
  NgnSipService* mSipService = nullptr;
  std::vector<std::shared_ptr<NgnContact>> listInvited;
  std::vector<TreeViewItemPtr> buddyTableData;
  std::shared_ptr<platform::ui::TableView> buddyTable;
  std::shared_ptr<platform::ui::TableView> buddyTableForPrivateContact;
  std::vector<TreeViewItemPtr> buddyTableForPrivateContactData;
  std::shared_ptr<GroupTableView> groupTableView;
  std::shared_ptr<platform::ui::View> groupTableBar;
  std::shared_ptr<platform::ui::Label> lblGroupName;
  TreeViewItemPtr parentTreeItem;
  int32_t currentTableId = 0;
  std::shared_ptr<platform::ui::TokenField> contactPickerView;

 protected:
  // The localised header text of a group key.
  static std::string groupTitle(const std::string& key);
  void layoutTables();
  void updateDoneAndAction();
  void toggleContact(const std::shared_ptr<NgnContact>& contact);
  double contentTop() const;

 private:
  // A text button of the toolbar at `x`, left of the search icon (the
  // search bar, opened wide, ends left of these).
  std::shared_ptr<platform::ui::Button> toolbarButton(const std::string& title, double x, double width,
                                                      std::function<void()> action);
  void updateSelectButton();
  void configureSubCell(SubCell& cell, const std::shared_ptr<NgnContact>& person);
  void rowTapped(const TreeViewItemPtr& item);
  void endSearchLayout();
  platform::ui::Rect searchBarFrame(bool wide) const;
  void showStackMenu(const std::vector<std::string>& titles, const std::vector<std::string>& images, int tag);
  void startMeetingWithTicked();
  void layoutScan(platform::ui::Orientation o, bool rotated);
  void startScanTimer();
  void endScan();

  TableDelegate* delegate_ = nullptr;
  bool isSingle_ = false;
  std::shared_ptr<platform::ui::AlertView> alert_;
  // The kind sheet of a favourite being added.
  std::shared_ptr<platform::ui::ActionSheet> favoriteSheet_;
  bool pushingDetails_ = false;
};
