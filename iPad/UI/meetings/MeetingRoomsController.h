// The meetings tab: the user's meetings in three sections (Ongoing,
// Upcoming, History), a detail pane with the selected meeting's
// participants, and the one place that dials a meeting room on the MCU
// ("<mcu id>#<meeting id>#<own id>" as an audio/video call). From it the
// user creates, joins (also by identifier), cancels, removes from the
// history and re-creates meetings.
//
// A reload the web service does not answer keeps the lists it had, says so
// in the empty panel (and with the error overlay when the person asked for
// it), and is tried again quietly after 5, 10 and 20 s, then every 30 s,
// and at the next appearance, until it is answered.
//
// Threads: main thread, except the reload, which runs on the shared pool
// (one at a time) and posts its view changes to the main loop. The three
// lists are guarded by the list lock.
// Ownership: the shell makes one from the main interface and keeps it; the
// creation form and the recent-participants screen make throw-away ones to
// call callRoom, which works without a loaded view.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "iPad/UI/meetings/AlertTableView.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/meetings/MeetingGuide.h"
#include "iPad/UI/app/shared/MeetingInfo.h"
#include "iPad/UI/meetings/PopoverDurationView.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Picker.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class MeetingRoomsController : public platform::ui::ViewController,
                               public PopoverDurationDelegate,
                               public AlertTableViewDelegate,
                               private platform::ui::TableViewDataSource,
                               private platform::ui::TableViewDelegate,
                               private platform::ui::SearchBarDelegate {
 public:
  MeetingRoomsController();
  ~MeetingRoomsController() override;
  const char* className() const override { return "MeetingRoomsController"; }

  // The list must be reloaded the next time the screen is about to appear.
  bool needRefresh() const { return needRefresh_.load(); }
  void setNeedRefresh(bool need) { needRefresh_.store(need); }
  // Asks the engine whether a meeting is going on (unless a reload runs).
  void queryMeetings();
  // Starts a reload unless one is running. A quiet one shows no overlay
  // (a reload the user did not ask for, while another screen is shown).
  void startTheBackgroundJob(bool quiet = false);
  // The list loaded for the badge and the screen's next look, as at start
  // and after a meeting was made: quiet unless the screen is on show.
  void loadInBackground();
  // How often the shell asked for either (its tests read them).
  int meetingQueries() const { return queries_; }
  int backgroundJobs() const { return backgroundJobs_; }
  bool stillOnThread() const { return stillOnThread_.load(); }
  // The last reload got no usable answer from the web service.
  bool loadFailed() const { return loadFailed_.load(); }
  // What the empty panel says: no meetings, or that they could not be loaded.
  static constexpr const char* kNoMeetingsText = "No meetings in the last three days";
  static constexpr const char* kNotLoadedText = "The meetings could not be loaded";
  // Waits, at most `limit`, until no instance's reload still runs: the
  // reloads use the engine, so the application waits before stopping it.
  // True when none runs.
  static bool waitForReloadThreads(std::chrono::milliseconds limit);

  // Joins a meeting by its identifier: asks for its MCU, then dials.
  void callRoom(const std::string& meetingId, const std::string& password);
  // The party text of the last room dialled by any instance ("" before).
  static std::string lastDialledParty();
  // A meeting the user is in (its call connected): its "M" badge has been
  // seen to, and a reload does not put it back for that meeting. Main
  // thread; wasJoined any thread.
  static void noteJoined(const std::string& meetingId);
  static bool wasJoined(const std::string& meetingId);
  // The MCU of a meeting: a number's unsigned decimal text, a text as it
  // is, "" for anything else; none when the request fails.
  std::optional<std::string> getMCUID(const std::string& meetingId);
  // Fills the shared meeting record from the meeting's details.
  void getMCUData(const std::string& meetingId);
  // The participants other than the user, ids with a leading "0"; none
  // when the request fails.
  std::optional<MeetingParticipantList> getParticipant(const std::string& meetingId);

  void actionDone(int index, int seconds) override;
  void actionCancel() override;

  // User actions.
  void showCreateMeeting();
  void deleteMeeting();  // the Edit / Done button
  void joinMeeting();    // join by identifier
  void btnCallAction();  // the detail pane's action button
  void duration();
  void actionDateTime();
  void flipSwitch();
  void setDateToday();
  void actionPickerCurrent();
  void actionPickerDone();
  // Shows the two guide pages (kept in MCUController) over the tab bar.
  void InitTutoriuosMCU();
  // The list pane's bottom bar (MeetingShortcuts.cpp): the participant grid
  // ("Quick Meeting"), and the participants of the stored meetings in a
  // table alert, one of which opens in the recent-participants screen.
  void showQuickMeeting();
  void showRecentParticipants();
  void didSelectRowAtIndex(int row, int section, std::shared_ptr<platform::Object> context, const std::string& value,
                           platform::Dictionary* itemValue, int selectedRow) override;
  // The recent participants as the table alert lists them ("id,name;..." each).
  const std::vector<std::string>& recentParticipants() const { return recentParticipants_; }
  AlertTableView* recentAlert() const { return recentAlert_.get(); }
  platform::ui::AlertView* recentNote() const { return recentNote_.get(); }
  const platform::ui::BarButtonItemPtr& quickMeetingItem() const { return quickItem_; }
  // The list bar's "+" (a new meeting) and refresh.
  const platform::ui::BarButtonItemPtr& addItem() const { return addItem_; }
  const platform::ui::BarButtonItemPtr& refreshItem() const { return refreshItem_; }
  const platform::ui::BarButtonItemPtr& recentParticipantsItem() const { return recentItem_; }

  // The lists as shown ("Ongoing", "Upcoming", "History").
  std::vector<MeetingInfoPtr> meetings(const std::string& title) const;
  const std::vector<std::string>& arrayLetters() const { return arrayLetters_; }
  const MeetingInfoPtr& setInfoMeeting() const { return setInfoMeeting_; }
  double selectedDate() const { return selectedDate_; }
  bool isSearchList() const { return isSearchList_; }

  // The guide pages last shown (none before the first).
  std::shared_ptr<MeetingGuide> MCUController;

  // Views.
  platform::ui::TableView* tableView() const { return tableView_.get(); }
  platform::ui::TableView* inviteTable() const { return inviteTable_.get(); }
  platform::ui::SearchBar* searchListBar() const { return searchListBar_.get(); }
  platform::ui::View* historyView() const { return historyView_.get(); }
  platform::ui::View* viewEmptyMeeting() const { return viewEmptyMeeting_.get(); }
  platform::ui::Label* emptyLabel() const { return emptyLabel_.get(); }
  platform::ui::View* viewContent() const { return viewContent_.get(); }
  const platform::ui::BarButtonItemPtr& barCallItem() const { return barCallItem_; }
  const platform::ui::BarButtonItemPtr& deleteItem() const { return deleteItem_; }
  platform::ui::NavigationItem& naviBarItem() { return detailItem_; }
  platform::ui::TextField* topic() const { return topic_.get(); }
  platform::ui::TextField* password() const { return password_.get(); }
  platform::ui::TextField* description() const { return description_.get(); }
  platform::ui::Label* lbDuration() const { return lbDuration_.get(); }
  platform::ui::Label* lbStarts() const { return lbStarts_.get(); }
  platform::ui::Button* btnDuration() const { return btnDuration_.get(); }
  platform::ui::Button* btnStars() const { return btnStars_.get(); }
  platform::ui::Button* btnSendSMS() const { return btnSendSMS_.get(); }
  platform::ui::Switch* switchSendSMS() const { return switchSendSMS_.get(); }
  platform::ui::DatePicker* datePicker() const { return datePicker_.get(); }
  PopoverDurationView* durationView() const { return durationView_.get(); }
  platform::ui::PopoverController* popoverController() const { return popover_.get(); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;

 private:
  // A reload; a quiet one (a retry) shows no overlay of its own.
  void startReload(bool quiet);
  // The lists (and the selection) of an account other than the one signed
  // in are let go. Main thread.
  void forgetAnotherAccountsLists();
  void reloadMeetingData(bool quiet);
  bool fetchMeetingData(const std::string& meetingId, MCUdata& into);
  void finishReload(bool ongoing, bool quiet);
  void reloadFailed();
  void showEmptyText();
  void selectRow1();
  void selectMeeting(const MeetingInfoPtr& m);
  void dialRoom(const std::string& mcuId, const std::string& meetingId);
  void cancelMeeting(int section, int row);
  void closePopover();
  void setTabBadge(bool on);
  void onInviteEvent(const platform::Notification& n);
  bool windowIsKey() const;
  void layoutViews();
  const MeetingParticipantList& shownParticipants() const;

  // TableView.
  int numberOfSections(platform::ui::TableView& t) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  std::string titleForHeader(platform::ui::TableView& t, int section) override;
  std::string titleForFooter(platform::ui::TableView& t, int section) override;
  bool canEditRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView& t, platform::ui::TableViewCell::EditingStyle s,
                          platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 60; }
  // Participant filter.
  void searchBarTextDidBeginEditing(platform::ui::SearchBar& b) override;
  void searchBarTextDidEndEditing(platform::ui::SearchBar& b) override;
  void searchBarTextDidChange(platform::ui::SearchBar& b, const std::string& text) override;
  void searchBarSearchButtonClicked(platform::ui::SearchBar& b) override;
  void searchBarCancelButtonClicked(platform::ui::SearchBar& b) override;

  // The most details requests (one per meeting not yet stored) one reload
  // sends; the rest wait for the next reload.
  static constexpr int kMaxDetailRequests = 20;
  // Meeting calls that are terminating and not yet terminated; how long the
  // list waits for their terminated event before it reloads without it.
  static constexpr std::chrono::seconds kUnansweredByeWait{2};
  std::set<int64_t> endingCalls_;
  // Calls seen to be a meeting's and not yet ended.
  std::set<int64_t> meetingCalls_;
  std::atomic<bool> needRefresh_{false};
  std::atomic<bool> stillOnThread_{false};
  // Upcoming meetings the last list left out (main thread).
  size_t leftOut_ = 0;
  std::atomic<bool> loadFailed_{false};
  // Failed reloads in a row, and the retry that waits.
  int reloadFailures_ = 0;
  platform::DelayedHandle retry_;
  int queries_ = 0;
  int backgroundJobs_ = 0;

  mutable std::recursive_mutex listMutex_;
  // The account the lists are of (none before the first reload).
  std::optional<std::string> listsAccount_;
  std::map<std::string, std::vector<MeetingInfoPtr>> dictionaryInfo_;
  std::vector<std::map<std::string, std::vector<MeetingInfoPtr>>*> meetingInfos_;
  std::vector<std::string> arrayLetters_;
  MeetingInfoPtr setInfoMeeting_;
  double selectedDate_ = 0;
  bool isSearchList_ = false;
  MeetingParticipantList participants_;
  MeetingParticipantList searchArrayList_;

  std::shared_ptr<PopoverDurationView> durationView_;
  std::shared_ptr<platform::ui::PopoverController> popover_;

  std::shared_ptr<platform::ui::View> listPane_, historyView_, viewEmptyMeeting_, viewContent_;
  std::shared_ptr<platform::ui::NavigationBar> listBar_, detailBar_;
  platform::ui::NavigationItem listItem_, detailItem_;
  std::shared_ptr<platform::ui::TableView> tableView_, inviteTable_;
  std::shared_ptr<platform::ui::SearchBar> searchListBar_;
  platform::ui::BarButtonItemPtr barCallItem_, deleteItem_, refreshItem_, addItem_, joinItem_;
  std::shared_ptr<platform::ui::Toolbar> shortcutBar_;
  platform::ui::BarButtonItemPtr quickItem_, recentItem_;
  std::vector<std::string> recentParticipants_;
  std::shared_ptr<AlertTableView> recentAlert_;
  std::shared_ptr<platform::ui::AlertView> recentNote_;  // "No recent participants"
  std::shared_ptr<platform::ui::TextField> topic_, password_, description_;
  std::shared_ptr<platform::ui::Label> lbDuration_, lbStarts_, emptyLabel_;
  std::shared_ptr<platform::ui::Button> btnDuration_, btnStars_, btnSendSMS_, createMeetingBnt_;
  std::shared_ptr<platform::ui::Switch> switchSendSMS_;
  std::shared_ptr<platform::ui::DatePicker> datePicker_;
};
