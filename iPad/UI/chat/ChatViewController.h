// The conversation screen: one party at a time (a user id, or a room party
// containing "@conference.sip"), its messages as bubbles, the footer with the
// message field and the send button, the option panel, and the bars above
// the list (push-to-talk, schedule mode, connecting, typing).
//
// Two kinds of instance: the standalone screen (the shell's one instance,
// "ChatView", pushed on the Messages tab or presented over a call) and the
// embedded screen a conference page makes with initWithConferenceView. The
// frame, life cycle and option panel are in ChatViewController.cpp, the
// message list in ChatMessageList.cpp, the writing side (texts, typing
// states, emoticons, drafts) in ChatWriting.cpp, the schedule mode in
// ChatSchedule.cpp and the interface in ChatInterface.cpp. Attachments
// (pictures, movies, contact cards, locations) are in ChatAttachments.cpp,
// voice notes in ChatVoiceNote.cpp.
//
// Threads: main thread only: the actions, the notification handlers (the
// engine and the message manager post on the main thread), the timers and
// the layout.
// Ownership: the application delegate creates the standalone instance on
// first use and keeps it for the process's life; a conference page owns its
// embedded instance (the page is borrowed, never owned back). The views are
// owned by the view tree; the outlets are plain pointers into it.
#pragma once

#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "iPad/UI/chat/BaloonCellParent.h"
#include "iPad/UI/chat/ChatInterface.h"
#include "iPad/UI/navigation/ContactPicker.h"
#include "messaging/xmpp/XMPPRoom.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Composers.h"
#include "platform/ui/Image.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Picker.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PullToRefreshView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "iPad/UI/chat/AttachmentDelegates.h"
#include "iPad/UI/chat/SendButton.h"

class GroupChatSetting;
namespace chat {
class BaloonCell;
}
class NgnContact;
class NgnHistoryEvent;
class NgnHistorySMSEvent;
namespace platform {
struct Notification;
}
namespace platform::audio {
class SoundFilePlayer;
}

class ChatViewController : public platform::ui::ViewController,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate,
                           public platform::ui::TextViewDelegate,
                           public platform::ui::PullToRefreshDelegate,
                           public platform::ui::GestureRecognizerDelegate,
                           public chat::BaloonCellParent,
                           public navigation::ContactPickerClient,
                           public chat::AttachmentDelegates,
                           public navigation::CallChat {
 public:
  using EventPtr = std::shared_ptr<NgnHistorySMSEvent>;

  // Tags of the views found again by tag.
  static constexpr int kPTTBarTag = 302;
  static constexpr int kScheduleBannerTag = 303;
  static constexpr int kPTTAlertTag = 1021;
  static constexpr int kContactInfoTag = 1;
  static constexpr int kAddContactTag = 2;
  static constexpr int kEmotionTagBase = 200;
  // Messages of the first page; each pull doubles the page once it holds this many.
  static constexpr int kPageSize = 20;
  // Media types that are messages of the chat: chat messages and whiteboard
  // invitations without a meeting.
  static constexpr int kChatMediaMask = 0x84;
  // Seconds a schedule must still be ahead to be sent, and where the picker starts.
  static constexpr double kScheduleValidity = 180;
  // The message field's greatest height: five lines.
  static constexpr double kMaxFieldHeight = 126;
  // Bytes of text past which the field is at its greatest height whatever
  // its width (five lines hold far fewer).
  static constexpr size_t kLongFieldText = 1024;
  static constexpr double kSchedulePickerLead = 240;
  static constexpr double kTypingLabelSeconds = 3.5;
  static constexpr double kComposingInterval = 2;
  static constexpr double kPullLoadSeconds = 3.0;

  ChatViewController();
  ~ChatViewController() override;
  const char* className() const override { return "ChatViewController"; }

  // ---- Creation and party ----
  // The embedded form: a conference page's chat page, with "Return To Call"
  // (`returnToCall` brings the page's call to the front). The page holds it
  // as its navigation::CallChat; chatScreen() is this screen.
  void initWithConferenceView(platform::ui::ViewController* conferencePage, std::function<void()> returnToCall);
  std::shared_ptr<platform::ui::ViewController> chatScreen() override { return shared_from_this(); }
  // Looks the party's contact up, then as below.
  void setRemoteParty(const std::string& party) override;
  void setRemoteParty(const std::string& party, std::shared_ptr<NgnContact> contact);
  const std::string& remoteParty() const override { return remoteParty_; }
  const std::string& remotePartyUri() const { return remotePartyUri_; }
  const std::shared_ptr<NgnContact>& contact() const { return contact_; }
  bool isGroupChat() const override { return isGroupChat_; }
  void setIsGroupChat(bool group) { isGroupChat_ = group; }
  XMPPRoomPtr mChatRoom() const { return mChatRoom_; }
  void setMChatRoom(XMPPRoomPtr room) { mChatRoom_ = std::move(room); }
  // YES for the embedded form (the bubble presents its viewers by it).
  bool isModal() const override { return conferenceView_ != nullptr; }
  bool mRTCButtonShow() const { return mRTCButtonShow_; }
  platform::ui::ViewController* conferenceView() const { return conferenceView_; }

  // ---- Called by the shell and the conference page ----
  bool isNeedScrollToBottom() const { return isNeedScrollToBottom_; }
  void setIsNeedScrollToBottom(bool need) override { isNeedScrollToBottom_ = need; }
  // The return-to-call and reload flags the shell sets when it opens a chat.
  bool hideACT() const { return hideACT_; }
  void setHideACT(bool hide) { hideACT_ = hide; }
  bool checkddQueue() const { return checkddQueue_; }
  void setCheckddQueue(bool check) { checkddQueue_ = check; }
  // The embedded chat page became visible (true) or hidden (false).
  void handleViewAppearEvent(bool showing) override;
  bool isShowingInConference() const { return showingInConference_; }
  void scrollToBottom(bool animated = false) override;
  // The chat's settings page is loaded and on screen.
  bool isSettingPresent() const;
  bool isSettingViewShow() const { return isSettingPresent(); }
  void setTextforTip(const std::string& text);
  // Refreshes the push-to-talk bar from the push-to-talk call in progress.
  void showPTTTitle();
  bool isAudioRecording() const;
  void setStrSearch(const std::string& text) { strSearch_ = text; }
  const std::string& strSearch() const { return strSearch_; }

  // ---- Message list ----
  void refreshData();
  void reloadData();
  void refreshDataAndReload();
  void onHistoryEvent(const platform::Notification& n);
  int getMessageCount() const;
  // Copies of the lists (all messages of the party, the page the table shows).
  std::vector<EventPtr> messages() const;
  std::vector<EventPtr> showListLoadMore() const;
  // How many row heights have been worked out (text laid out, pictures
  // read) since the screen was made. Rows are measured as they come into
  // view (the others hold a guess) and heights are kept per message, so
  // opening, a pull or a new message measures only rows shown and not
  // measured yet (tests hold the list to that).
  uint64_t rowHeightsMeasured() const { return rowHeightsMeasured_; }
  int indexLoadMore() const { return indexLoadMore_; }
  bool isReloading() const { return _reloading; }
  void doneLoadingTableViewData();
  platform::ui::PullToRefreshView* refreshHeaderView() const { return _refreshHeaderView.get(); }

  // ---- Writing ----
  // Whether the text is done with: sent, or blank. A refused send (its
  // schedule's time has passed) gives false, and the field keeps the text.
  bool sendTextMessage(const std::string& text);
  void sendFieldText();
  void resizeTextView();
  double fieldTextHeight() const;
  void sendChatStateNotification(const std::string& state);
  void chatStateChanged(const platform::Notification& n);
  void stopChatState();
  void loadListEmotions();
  void showEmotionBar();
  void iconSelected(int tag);
  void dismissPicker();
  bool isRecordMode() const { return isRecordMode_; }
  const EventPtr& currentEvent() const { return currentEvent_; }
  // The user-defaults key of this party's draft.
  std::string draftKey() const;
  const std::vector<std::string>& listEmotion() const { return listEmotion_; }
  const std::vector<std::string>& emotionsText() const { return emotionsText_; }

  // ---- Schedule mode ----
  void showSchedule() override;
  void showScheduleSMS();
  void setDateToday();
  void actionPickerDone();
  void eventForDatePicker(platform::ui::DatePicker& picker);
  void dismissPickerdate();
  // Whether the chosen time is still more than 180 s ahead.
  bool TrackCurrentTime() const;
  void showAlerScheduleTime();
  std::string datetoselect() const;
  bool isLockSchedule() const { return isLockSchedule_; }
  std::optional<double> scheduledDate() const { return selectedDate_; }
  double selectedDate() const override { return selectedDate_.value_or(0); }
  // The schedule a message sent now carries (0: none).
  double scheduleForNewMessage() const;
  // The user-defaults key of this party's stored schedule.
  std::string scheduleKey() const;

  // ---- Actions of the controls ----
  void onButtonClick(platform::ui::Control& sender);
  void onBtnExpandClick();
  void showActionbnt(bool fromSender);
  void finishedRecord();
  void removeRTC();
  void dismissKeyboard();
  void addbuttReturnCall();
  void hideButtonRTC();
  void updateMenuFunction();
  void resetViews();
  bool isExpand() const { return isExpand_; }

  // ---- Rooms, push-to-talk, settings page (ChatRoom.cpp) ----
  void streamDidJoinRoomNotification(const platform::Notification& n);
  void roomSubjectChangedNotification(const platform::Notification& n);
  void chatReceivePTTPresenseNotification(const platform::Notification& n);
  void groupChatDisconnect(const platform::Notification& n);
  void showConnectingView();
  void hideConnectingView();
  // A room's title again, its member count as stored now.
  void refreshRoomTitle();
  // The connecting view while the chat service (signed in once) is not
  // connected, as the connection's notifications would have left it: a
  // screen opened while the chat server is away says so too.
  void showChatConnectionState();
  void onPTT();
  // Opens the settings page; `settingType` 1 and 2 make it the audio and
  // video call picker of a room.
  void chatSetting(int settingType = 0);
  void doneSetting();
  void leaveGroup(platform::ui::Control& sender);
  void addMoreParticipants();
  void shouldContinueWithMultiContact(const std::vector<navigation::PickedItem>& picked) override;
  void dismissContactView() override;
  GroupChatSetting* chatSettingView() const { return chatSettingView_.get(); }
  platform::ui::ViewController* contactPicker() const { return contactPicker_.get(); }
  // ---- Attachments (ChatAttachments.cpp) ----
  static constexpr int kPhotosSheetTag = 1;
  static constexpr int kVideoSheetTag = 2;
  static constexpr int kSizePromptTag = 2;
  static constexpr int kInCallAudioPromptTag = 222;
  // A new upper-case UUID: the name of an attachment file before its extension.
  static std::string genRandString();
  // Records an attachment message for a file already in the media folder;
  // false (no event) for a type word without builder.
  bool Upload(const std::string& type, const std::string& fileName);
  void Photos();
  void RecordVideo();
  void vCard();
  void Map();
  void onContact();
  // The application delegate's word that a call comes in.
  void stopImageVideoRecordForInCallComming(std::function<void()> showCall);
  void setSendCoordinate(platform::ui::Coordinate2D c) { sendCoordinate_ = c; }
  platform::ui::Coordinate2D sendCoordinate() const { return sendCoordinate_; }
  platform::ui::Coordinate2D coordinate() const { return coordinate_; }
  bool inCallComming() const { return inCallComming_; }
  platform::ui::ActionSheet* act() const { return act_.get(); }
  platform::ui::AlertView* sizePrompt() const { return sizePrompt_.get(); }
  platform::ui::PopoverController* pickerPopover() const { return pickerPopover_.get(); }
  platform::video::ImagePickerController* imagePickerViewController() const { return imagePicker_.get(); }
  void imagePickerControllerDidFinishPickingMedia(platform::video::ImagePickerController& picker,
                                                  const platform::video::PickedMedia& media) override;
  void imagePickerControllerDidCancel(platform::video::ImagePickerController& picker) override;
  void popoverControllerDidDismiss(platform::ui::PopoverController& popover) override;
  void FinishRecordVideoWithPath(const std::string& fileUrl) override;
  void peoplePickerDidSelectPerson(const VCardPerson& person) override;
  void peoplePickerNavigationControllerDidCancel() override;
  void locationManagerDidUpdateToLocation(platform::ui::LocationManager&, const platform::ui::Location& newest,
                                          const std::optional<platform::ui::Location>& previous) override;
  // No position to be had (no location service, none found): said, never a
  // silent wait.
  void locationManagerDidFailWithError(platform::ui::LocationManager&, const std::string& error) override;
  void sendLocation(const platform::Notification& n);

  // ---- Voice notes (ChatVoiceNote.cpp) ----
  // Hold-to-record on the send button; points are in the chat view.
  void beginRecord(platform::ui::Point touch);
  void mayCancelRecord(platform::ui::Point touch);
  void finishedRecord(platform::ui::Point touch);
  void RecordAudio();
  void record_pause_Audio();
  void stopRecordAudio();
  void retakeAudioRecord();
  void uploadRecordAudios();
  // Only one voice note plays: a bubble hands its player (none: stop).
  void play_pause_Audio(std::shared_ptr<chat::VoiceNotePlayer> player, const EventPtr& event) override;
  const chat::VoiceNotePlayer* audioCurrentPlayer() const override { return audioCurrentPlayer_.get(); }
  platform::audio::AudioRecorder* audioRecorder() const { return audioRecorder_.get(); }
  // The review step's player of the recording (its play button).
  void playRecordedAudio();
  bool isReviewPlaying() const;
  void audioPlayerDidFinishPlaying();
  platform::ui::Button* reviewPlayButton() const { return buttonPlayAudio_; }
  platform::ui::View* RCview() const { return RCview_.get(); }
  platform::ui::Label* timecounter() const { return timecounter_; }
  platform::ui::Label* textLB() const { return textLB_; }
  platform::ui::Label* secondsAudio() const { return secondsAudio_; }
  platform::ui::PopoverController* popoverControllerAudio() const { return popoverControllerAudio_.get(); }
  int trackTimer() const { return trackTimer_; }
  void audioRecorderDidFinishRecording(platform::audio::AudioRecorder&, bool successfully) override;
  void audioRecorderEncodeErrorDidOccur(platform::audio::AudioRecorder&, const std::string& error) override;
  // ---- Share, grouped and delete modes (ChatShareModes.cpp) ----
  // Ticks are kept by message id, so a rebuilt page or a row scrolled out of
  // view keeps (and shares) what the user ticked.
  void enableShareMode(bool enable) override;
  bool isShareModeAnable() const override { return _isShareModeEnable; }
  void addCheckOject(int tag) override;
  void removeCheckOject(int tag) override;
  bool isCheckAtIndex(int tag) const override;
  // The ticked messages' ids.
  const std::set<int64_t>& checkArray() const { return checkArray_; }
  // In share mode: share the ticked messages (0 Facebook, 1 Twitter, 2 e-mail).
  void facebookShare();
  void twitterShare();
  void emailShare();
  void colectionCheck(int target);
  void shareEmailWithText(const std::string& text, const std::vector<platform::ui::ImagePtr>& images);
  void shareTwitterWithText(const std::string& text, const std::vector<platform::ui::ImagePtr>& images);
  void showAlertMessage(const std::string& message, const std::string& title);
  void mailComposeControllerDidFinish(platform::ui::MailComposeViewController& composer,
                                      platform::ui::MailComposeViewController::Result result);
  bool isGroupMode() const override { return isGroupMode_; }
  void reloadGroupTable(const EventPtr& message) override;
  void reloadUnGroupTable() override;
  void deleteMessage(int tag) override;
  void presentForwardPicker(const EventPtr& message) override;
  void onBarBtnEditOrDoneClick();
  void onBarBtnMessagesOrClearClick();
  // The settings item: leaves share or grouped mode.
  void onSettingItem();
  platform::ui::BarButtonItemPtr barBtnEditOrDone, barBtnMessagesOrClear;

  // ---- Lifecycle ----
  void viewDidLoad() override;
  void viewDidUnload() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;
  void didRotateFromInterfaceOrientation(platform::ui::Orientation from) override;

  // ---- Table, text view and pull-to-refresh callbacks ----
  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView&, platform::ui::TableViewCell::EditingStyle,
                          platform::ui::IndexPath p) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  double estimatedHeightForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void willDisplayCell(platform::ui::TableView&, platform::ui::TableViewCell& cell, platform::ui::IndexPath) override;
  void didEndDisplayingCell(platform::ui::TableView&, platform::ui::TableViewCell& cell,
                            platform::ui::IndexPath) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void scrollViewDidScroll(platform::ui::ScrollView&) override;
  void scrollViewDidEndDragging(platform::ui::ScrollView&, bool willDecelerate) override;
  void textViewDidChange(platform::ui::TextView&) override;
  bool textViewShouldBeginEditing(platform::ui::TextView&) override;
  // Return on a keyboard sends the text, as the send button does.
  bool textViewShouldReturn(platform::ui::TextView&) override;
  void pullToRefreshDidTriggerRefresh(platform::ui::PullToRefreshView&) override;
  bool pullToRefreshDataSourceIsLoading(platform::ui::PullToRefreshView&) override { return _reloading; }
  // The list's tap takes touches on the table itself or on a bubble's empty part.
  bool gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer&, const platform::ui::Touch& t) override;

  // ---- For the bubbles ----
  platform::ui::View* parentView() override { return view(); }
  platform::ui::ViewController* presentingController() override { return this; }

  // ---- Outlets (bound by the "ChatView" interface) ----
  platform::ui::TableView* tableView = nullptr;
  platform::ui::TextView* textView = nullptr;
  platform::ui::Button* buttonSend = nullptr;
  platform::ui::Button* btnExpand = nullptr;
  platform::ui::View* viewFooter = nullptr;
  platform::ui::View* viewOption = nullptr;
  platform::ui::View* viewCommandMove = nullptr;
  platform::ui::View* connectingView = nullptr;
  platform::ui::Button *buttonPhotos = nullptr, *buttonRecordVideo = nullptr, *buttonRecordAudio = nullptr,
                       *buttonEmotion = nullptr, *buttonMap = nullptr, *btnVcard = nullptr,
                       *buttonAudioCall = nullptr, *buttonVideoCall = nullptr, *buttonContactInfo = nullptr,
                       *buttonPushToTalk = nullptr, *buttonSchedule = nullptr;
  platform::ui::Label* contactInfoText = nullptr;
  platform::ui::View *photosView = nullptr, *videoView = nullptr, *voiceView = nullptr, *emotionView = nullptr,
                     *locationBtnView = nullptr, *vCardView = nullptr, *audiocallView = nullptr,
                     *videoCallView = nullptr, *inforView = nullptr, *pushtotalkView = nullptr,
                     *scheduleView = nullptr;
  // Made in code at load.
  platform::ui::Label* lbChatState = nullptr;
  platform::ui::Button* buttonRTC = nullptr;
  platform::ui::Button* pttBar = nullptr;
  platform::ui::Button* scheduleBanner = nullptr;
  platform::ui::View* footEmotionBar() const { return footEmotionBar_.get(); }
  platform::ui::DatePicker* datePicker() const { return datePicker_.get(); }
  platform::ui::PopoverController* popoverControllerEmotion() const { return popoverControllerEmotion_.get(); }
  platform::ui::PopoverController* popoverController() const { return popoverController_.get(); }
  // Navigation items.
  platform::ui::BarButtonItemPtr setting, sendSchedueSMS, schedule;
  double yiOS6() const { return yiOS6_; }

 private:
  // What appearing and disappearing do (also for an embedded page's word).
  void prepareToShow();
  // The bar's right items: Edit only while there is a message to edit, so an
  // empty chat's bar keeps room for the registration line; Done alone while
  // the table is editing.
  void showBarItems();
  void prepareToHide();
  void updateContactInfoButton();
  bool isSixDotX() const;
  // The schedule picker's pop-over, pointing down at the message field.
  void placeSchedulePicker(bool animated);
  double now() const;
  platform::ui::View* presentationView();
  std::string roomTitle() const;
  std::string partyTitle() const;
  void observeChatNotifications();
  void observeRoomNotifications();
  void setUpRoomControls();
  void keyboardNotificationWithNote(const platform::Notification& n, bool willShow);
  void openOptionPanel();
  void closeOptionPanel();
  void placeTypingLabel(double aboveFooter);
  // Message list helpers.
  bool isMessageOfParty(const NgnHistorySMSEvent& e) const;
  void fillPageFrom(int index);
  static bool listedBefore(const NgnHistoryEvent& a, const NgnHistoryEvent& b);
  // Writing helpers.
  void saveDraft();
  void restoreDraft();
  void showSendFace();
  // Schedule helpers.
  void saveSchedule();
  void restoreSchedule();
  void setScheduleModeOn(const std::string& bannerTitle);
  void setScheduleModeOff();
  void showExpiredSendAlert();
  // Once while the history cannot be written (a full disk): its messages
  // are kept on screen, and the user is told why they may be lost.
  void showStorageFullAlert();

  // Party and mode.
  std::string remoteParty_, remotePartyUri_;
  std::shared_ptr<NgnContact> contact_;
  bool isGroupChat_ = false;
  XMPPRoomPtr mChatRoom_;
  platform::ui::ViewController* conferenceView_ = nullptr;  // borrowed; the page owns this screen
  std::function<void()> returnToCall_;
  bool mRTCButtonShow_ = false;
  bool showingInConference_ = false;
  bool hideACT_ = false, checkddQueue_ = false;

  // Message list; the table reads the page under its lock.
  mutable std::recursive_mutex messagesMutex_, pageMutex_;
  std::vector<EventPtr> messages_, showListLoadMore_, messageGroup_;
  int indexLoadMore_ = 0;
  unsigned indexSearch_ = 0;
  std::string strSearch_;
  bool _reloading = false;
  bool sentWhilePulling_ = false;
  bool _disableReloadWhenAdded = true;
  bool isNeedScrollToBottom_ = false;
  std::shared_ptr<platform::ui::PullToRefreshView> _refreshHeaderView;
  platform::DelayedHandle pullDone_;
  // Measures row heights only.
  std::shared_ptr<chat::BaloonCell> defaultCell_;
  // Heights measured, by message, for the width and day line they were
  // measured with; forgotten when the message changes or goes, and when the
  // list is read again from the history.
  struct MeasuredHeight {
    std::weak_ptr<NgnHistorySMSEvent> event;
    double width = 0;
    bool showDate = false;
    double height = 0;
  };
  std::unordered_map<int64_t, MeasuredHeight> heights_;  // by the message's id
  uint64_t rowHeightsMeasured_ = 0;
  // What the rows measured so far took, for the guess at the others.
  double measuredHeightSum_ = 0;
  void forgetHeightsOf(int64_t eventId);

  // Footer, keyboard and panel.
  bool keyboardshow_ = false;
  platform::ui::Rect keyboardBeginBounds_, keyboardEndBounds_;
  bool isExpand_ = false;
  bool isRecordMode_ = false;
  double yiOS6_ = 64;
  double rowsWidth_ = 0;  // the table width the rows were last laid out for
  chatui::OptionSlotLayout slotLayout_;
  // The table height of the last layout: the view's resizing changes the
  // table's frame before the layout sees whether it showed its end.
  double tableHeight_ = 0;

  // Writing.
  EventPtr currentEvent_;
  double fieldContentHeight_ = 0;  // the message field's text height at the last edit
  double statusTime_ = 0;
  std::shared_ptr<platform::Timer> chatStateTimer_;
  std::vector<std::string> listEmotion_, emotionsText_;
  std::shared_ptr<platform::ui::View> footEmotionBar_;
  std::shared_ptr<platform::ui::PopoverController> popoverControllerEmotion_;

  // Schedule mode: true means no schedule.
  bool isLockSchedule_ = true;
  std::optional<double> selectedDate_;
  std::shared_ptr<platform::ui::DatePicker> datePicker_;
  std::shared_ptr<platform::ui::PopoverController> popoverController_;
  std::shared_ptr<platform::ui::AlertView> alert_;  // the refused send's alert
  bool storageAlertShown_ = false;                   // until the history is written again

  // Rooms.
  std::shared_ptr<GroupChatSetting> chatSettingView_;
  platform::ui::ViewControllerPtr contactPicker_;
  std::shared_ptr<platform::ui::AlertView> pttAlert_;
  // Attachments.
  void presentPicker(platform::video::ImagePickerController::SourceType source, bool movies, platform::ui::View* anchor);
  void presentFull(platform::ui::ViewControllerPtr screen);
  bool writeMediaFile(const std::string& name, std::string_view bytes);
  // Asks before a movie is sent; a movie at `path` of which no picture
  // decodes is first said to be unplayable.
  void showSizePrompt(std::string data, std::string extension, const std::string& path = {});
  void showAlert(const std::string& title, const std::string& message, const std::string& button);
  std::shared_ptr<platform::ui::ActionSheet> act_;
  bool isActShow_ = false;
  platform::ui::View* actAnchor_ = nullptr;
  std::shared_ptr<platform::video::ImagePickerController> imagePicker_;
  std::shared_ptr<platform::ui::PopoverController> pickerPopover_;
  std::shared_ptr<platform::ui::AlertView> sizePrompt_;
  std::string pendingMovie_, pendingMovieExtension_;  // the movie waiting for the size prompt
  std::string uploadtype_;
  std::unique_ptr<platform::ui::LocationManager> locationManager_;
  platform::ui::Coordinate2D coordinate_ = platform::ui::kInvalidCoordinate;
  platform::ui::Coordinate2D sendCoordinate_ = platform::ui::kInvalidCoordinate;
  bool locationPickerOpen_ = false;
  bool inCallComming_ = false;
  std::shared_ptr<platform::Timer> mapRetry_, incomingCallTimer_;

  // Voice notes.
  void initRecorder();
  void ReCordAudioNew(platform::ui::Point touch);
  void startRecord();
  void RecordViewInitUI();
  void InitRecordView();
  void RemoveRCView();
  void willStartBlinkingAnimation(double started);
  void countup();
  void resetAudioRecordView();
  void endHold();
  std::unique_ptr<platform::audio::AudioRecorder> audioRecorder_;
  std::shared_ptr<platform::audio::SoundFilePlayer> reviewPlayer_;
  void stopReviewPlayback();
  // Shows or hides a bar across the top and lays the list out again below it.
  void setTopBarHidden(platform::ui::Button* bar, bool hidden);
  std::shared_ptr<platform::ui::View> RCview_;
  platform::ui::ImageView* imageviewRC_ = nullptr;
  platform::ui::Label *timecounter_ = nullptr, *textLB_ = nullptr, *secondsAudio_ = nullptr;
  platform::ui::Rect textLBFrame_;
  std::shared_ptr<platform::Timer> mytimer_, timer_;
  int trackTimer_ = 0, count_ = 0;
  platform::ui::Point firstPointTouched_, trackPointTouched_;
  bool isCanelRC_ = false;
  bool holding_ = false;
  std::shared_ptr<platform::ui::PopoverController> popoverControllerAudio_;
  platform::ui::Button *buttonStartRecord_ = nullptr, *buttonStopRecord_ = nullptr, *buttonPlayAudio_ = nullptr;
  std::shared_ptr<chat::VoiceNotePlayer> audioCurrentPlayer_;
  bool recordingFailed_ = false;
  EventPtr currentAudioPlayEvent_;
  std::shared_ptr<platform::ui::AlertView> audioPrompt_;
  // Share, grouped and delete modes.
  void setSettingItemForMode(bool inMode);
  EventPtr pageEventAtTag(int tag) const;
  bool _isShareModeEnable = false;
  // The faces (image, slot title) share mode took from its three buttons.
  struct NormalFace {
    platform::ui::ImagePtr image;
    std::string title;
  };
  std::map<platform::ui::Button*, NormalFace> normalFaces_;
  bool isGroupMode_ = false;
  std::set<int64_t> checkArray_;
  std::shared_ptr<platform::ui::GestureRecognizer> listTap_;
};
