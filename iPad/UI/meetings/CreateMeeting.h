// The new-meeting form and the one path by which every meeting is created
// on the web service: the form's Create, quick meetings (a form object
// never shown, setMeetingList) and plain submissions of what MCUdata holds
// (actionSubmit). A successful create is stored in the local meeting
// database and, when it starts now, joined on the MCU.
//
// The same class holds the local meeting database's operations (any
// instance serves; other screens make a temporary one) and the invitation
// counters, and, on screen, the participant picker: the personal contacts
// by presence, the company directory walked level by level, a search field
// that also takes a typed identifier, and the invitee list with its filter.
//
// Threads: main thread, except the database operations, which run on the
// caller's thread (the meetings tab's reload thread too); each operation
// opens and closes its own connection. The create request runs on the global
// pool with the fields actionSubmit read from MCUdata on the main thread.
// Ownership: a form lives from its construction until it is dismissed or,
// for a submission, until its reply has been handled: the request job holds
// the object.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/app/shared/MeetingDatabase.h"
#include "iPad/UI/app/shared/MeetingInfo.h"
#include "iPad/UI/meetings/PopoverDurationView.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Picker.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class NgnContact;
class NgnGroupTree;
class NgnGroupUser;

// A node of the company directory as the picker lists it: a group (with
// its sub-groups and members) or a member.
struct MeetingTreeItem {
  bool isGroup = false;
  std::string groupName;
  std::shared_ptr<NgnGroupTree> group;
  std::shared_ptr<NgnGroupUser> user;
  std::vector<std::shared_ptr<MeetingTreeItem>> subTreeViewItemArray;
};
using MeetingTreeItemPtr = std::shared_ptr<MeetingTreeItem>;

// One row of the contact list: a personal contact or a directory item.
struct MeetingPickerItem {
  std::shared_ptr<NgnContact> contact;
  MeetingTreeItemPtr tree;
};

class CreateMeeting : public platform::ui::ViewController,
                      public PopoverDurationDelegate,
                      private platform::ui::TableViewDataSource,
                      private platform::ui::TableViewDelegate,
                      private platform::ui::TextFieldDelegate,
                      private platform::ui::SearchBarDelegate {
 public:
  // With `nibName` "CreateMeeting" the form can be shown; without, it only
  // submits. Applies the defaults to MCUdata and sets the counter paths.
  explicit CreateMeeting(std::string nibName = {});
  ~CreateMeeting() override;
  const char* className() const override { return "CreateMeeting"; }

  // --- Submission -----------------------------------------------------------
  // Counts the invitations, builds the participant text and queues
  // actionSubmit on the main loop.
  void setMeetingList();
  // A new meeting with `invitees`, submitted at once by a form never shown
  // (the participant grid's and the navigation's Create Meeting).
  static void createWithInvitees(const std::vector<navigation::MeetingInvitee>& invitees);
  // Sends the create request for what MCUdata holds.
  void actionSubmit();
  // The reply, on the main thread.
  void getResault(const platform::Notification& n);
  // The participant text of a list: "id,0" items joined by ",", each id
  // without "-", " ", "(" and ")".
  static std::string participantText(const MeetingParticipantList& list);

  // --- Form actions ---------------------------------------------------------
  void createMeeting();
  void cancel();
  void duration();
  void actionDateTime();
  void flipSwitch();
  void setDateToday();
  void actionPickerCurrent();
  void actionPickerDone();
  void eventForDatePicker();
  void actionDone(int index, int seconds) override;
  void actionCancel() override;

  // --- Local meeting database and invitation counters (MeetingDatabase) ---
  bool databaseCheckAndCopy() { return db_.databaseCheckAndCopy(); }
  bool databaseOpen() { return db_.databaseOpen(); }
  void databaseClose() { db_.databaseClose(); }
  void insertToDatabase() { db_.insertToDatabase(); }
  void insertToDatabase(const MCUdata& data) { db_.insertToDatabase(data); }
  bool checkMeetingExists(const std::string& meetingId) { return db_.checkMeetingExists(meetingId); }
  void updateStatusforMeetingid(const std::string& meetingId) { db_.updateStatusforMeetingid(meetingId); }
  void deleteHitory(const std::string& meetingId) { db_.deleteHitory(meetingId); }
  std::optional<std::vector<MeetingInfoPtr>> loadHistoryData(const std::vector<MeetingInfoPtr>& ongoing,
                                                             const std::vector<MeetingInfoPtr>& upcoming) {
    return db_.loadHistoryData(ongoing, upcoming);
  }
  std::optional<std::vector<MeetingInfoPtr>> loadHistoryDataBuddy() { return db_.loadHistoryDataBuddy(); }
  void getDataforMeetingid(const std::string& meetingId) { db_.getDataforMeetingid(meetingId); }
  const std::filesystem::path& tmpCountNodeFile() const { return db_.tmpCountNodeFile(); }
  const std::filesystem::path& tmpCount2NodeFile() const { return db_.tmpCount2NodeFile(); }
  void countInvitations(const MeetingParticipantList& list) { db_.countInvitations(list); }
  static void saveFilePath(const std::filesystem::path& path, const platform::Dictionary& map) {
    MeetingDatabase::saveFilePath(path, map);
  }

  // --- Form state (read by tests and the screens) ---------------------------
  const std::string& secondDuration() const { return secondDuration_; }
  const std::string& isStartNow() const { return isStartNow_; }
  const std::string& isSendSMS() const { return isSendSMS_; }
  const std::string& strStartDate() const { return strStartDate_; }
  const std::string& strStartTime() const { return strStartTime_; }
  const std::string& timeInterval() const { return timeInterval_; }
  const std::string& strTimeShow() const { return strTimeShow_; }
  double selectedDate() const { return selectedDate_; }
  const MeetingParticipantListPtr& arrayList() const { return arrayList_; }
  const std::vector<std::string>& arrayName() const { return arrayName_; }
  const platform::Value& jsonDictionaryResponse() const { return jsonDictionaryResponse_; }
  bool isMine() const { return isMine_; }
  PopoverDurationView* durationView() const { return durationView_.get(); }
  platform::ui::PopoverController* popoverController() const { return popover_.get(); }

  // --- Outlets --------------------------------------------------------------
  platform::ui::TextField* topic() const { return topic_.get(); }
  platform::ui::TextField* password() const { return password_.get(); }
  platform::ui::TextField* description() const { return description_.get(); }
  platform::ui::Label* lbDuration() const { return lbDuration_.get(); }
  platform::ui::Label* lbStarts() const { return lbStarts_.get(); }
  platform::ui::Button* btnDuration() const { return btnDuration_.get(); }
  platform::ui::Button* btnStars() const { return btnStars_.get(); }
  platform::ui::Switch* send_sms() const { return sendSms_.get(); }
  const platform::ui::BarButtonItemPtr& btnCreate() const { return btnCreate_; }
  const platform::ui::BarButtonItemPtr& btnCancel() const { return btnCancel_; }
  platform::ui::DatePicker* datePicker() const { return datePicker_.get(); }

  // --- Participant picker ---------------------------------------------------
  platform::ui::TableView* contactTable() const { return contactTable_.get(); }
  platform::ui::TableView* inviteTable() const { return inviteTable_.get(); }
  platform::ui::TextField* textSearch() const { return textSearch_.get(); }
  platform::ui::SearchBar* searchListBar() const { return searchListBar_.get(); }
  platform::ui::View* groupTableBar() const { return groupTableBar_.get(); }
  platform::ui::Label* lblGroupName() const { return lblGroupName_.get(); }
  platform::ui::Button* groupTableView() const { return breadcrumb_.get(); }
  const std::vector<std::string>& sectionKeys() const { return arrayLetters_; }
  std::vector<MeetingPickerItem> sectionItems(const std::string& key) const;
  const std::vector<MeetingPickerItem>& filteredListContent() const { return filtered_; }
  bool isSearchText() const { return isSearchText_; }
  bool isSearchList() const { return isSearchList_; }
  const MeetingParticipantList& searchArrayList() const { return searchArrayList_; }
  const MeetingTreeItemPtr& parentTreeItem() const { return parentTreeItem_; }
  const std::vector<MeetingTreeItemPtr>& groupArray() const { return levels_; }

  void loadContactDatabase();
  void loadCUGContactsFromDatabase();
  void ReloadBBlist();
  void filterContentForSearchText(const std::string& text);
  void ContentForSearchText(const std::string& text);
  void adjustTableViewFrame();
  void showOrHideGroupTableBar();
  void refreshData();
  void textFieldDidChange();
  // Opens a directory group; returns to a level the breadcrumb holds.
  void openGroup(const MeetingTreeItemPtr& item);
  void backToParent(const MeetingTreeItemPtr& item);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;
  void viewWillLayoutSubviews() override;

 private:
  void getData();
  void getLocalTime();
  void closePopover();
  void layoutForm(bool portrait, bool rotating);
  void updateCreateEnabled();
  void chooseRecord(const MeetingParticipant& record);
  void choosePickerItem(const MeetingPickerItem& item);
  std::optional<MeetingPickerItem> itemAt(platform::ui::IndexPath p) const;
  std::string keyOf(const std::string& sectionKey) const;
  void sortSectionsByStatus();
  std::vector<MeetingTreeItemPtr> sortByStatusForTreeViewItemArray(std::vector<MeetingTreeItemPtr> items);
  MeetingTreeItemPtr initTreeViewItemFromNgnGroupTree(const std::shared_ptr<NgnGroupTree>& g, bool withChildren);
  MeetingTreeItemPtr initTreeViewItemFromNgnGroupUser(const std::shared_ptr<NgnGroupUser>& u);
  void setLabelGroupNameText();
  void markEnded();

  // TableView.
  int numberOfSections(platform::ui::TableView& t) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  std::string titleForHeader(platform::ui::TableView& t, int section) override;
  std::vector<std::string> sectionIndexTitles(platform::ui::TableView& t) override;
  bool canEditRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView& t, platform::ui::TableViewCell::EditingStyle s,
                          platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void accessoryButtonTapped(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  platform::ui::TableViewCell::EditingStyle editingStyleForRow(platform::ui::TableView& t,
                                                               platform::ui::IndexPath p) override;
  // Search field and invitee filter.
  bool textFieldShouldReturn(platform::ui::TextField& f) override;
  void searchBarTextDidBeginEditing(platform::ui::SearchBar& b) override;
  void searchBarTextDidEndEditing(platform::ui::SearchBar& b) override;
  void searchBarTextDidChange(platform::ui::SearchBar& b, const std::string& text) override;
  void searchBarSearchButtonClicked(platform::ui::SearchBar& b) override;
  void searchBarCancelButtonClicked(platform::ui::SearchBar& b) override;

  // Form state.
  std::string secondDuration_, isStartNow_, isSendSMS_, strStartDate_, strStartTime_, timeInterval_, strTimeShow_;
  double selectedDate_ = 0;
  MeetingParticipantListPtr arrayList_ = std::make_shared<MeetingParticipantList>();
  std::vector<std::string> arrayName_;
  platform::Value jsonDictionaryResponse_;
  bool isMine_ = false;
  bool observing_ = false;
  // The last submission got no answer and its request reached no service.
  bool requestUnsent_ = false;
  std::shared_ptr<PopoverDurationView> durationView_;
  std::shared_ptr<platform::ui::PopoverController> popover_;
  MeetingDatabase db_;

  // Views.
  std::shared_ptr<platform::ui::View> viewNewMeeting_, viewContact_, viewContent_;
  std::shared_ptr<platform::ui::NavigationBar> navBar_;
  std::shared_ptr<platform::ui::TextField> topic_, password_, description_, textSearch_;
  std::shared_ptr<platform::ui::Label> lbDuration_, lbStarts_, lbSms_;
  std::shared_ptr<platform::ui::Button> btnDuration_, btnStars_;
  std::shared_ptr<platform::ui::Switch> sendSms_;
  platform::ui::BarButtonItemPtr btnCreate_, btnCancel_, btnRefresh_;
  std::shared_ptr<platform::ui::DatePicker> datePicker_;

  // Picker.
  mutable std::recursive_mutex listMutex_;
  std::shared_ptr<platform::ui::TableView> contactTable_, inviteTable_;
  std::shared_ptr<platform::ui::SearchBar> searchListBar_;
  std::shared_ptr<platform::ui::View> groupTableBar_;
  std::shared_ptr<platform::ui::Label> lblGroupName_;
  std::shared_ptr<platform::ui::Button> breadcrumb_;
  std::map<std::string, std::vector<MeetingPickerItem>> contacts_;
  std::vector<std::string> arrayLetters_;  // keys; the company entry is "Root"
  std::vector<MeetingPickerItem> filtered_;
  bool isSearchText_ = false;
  bool isSearchList_ = false;
  MeetingParticipantList searchArrayList_;
  MeetingTreeItemPtr parentTreeItem_;
  std::vector<MeetingTreeItemPtr> levels_;
};
