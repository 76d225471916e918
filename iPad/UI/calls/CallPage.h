// What the audio page and the video page of a call share: the invite
// events of their own session (failure texts, the end of a transport
// switch, the delayed close), the state-5 statistics timer and its media
// checks with the UDP/TCP reconnection, closing the page, the unread-chat
// badge, opening the call's whiteboard and document screens, and inviting
// participants into a meeting call. Each page draws its states itself
// (drawState) and adds its own steps through the hooks below.
//
// A page's own part: drawState draws the state (the status of states 6
// and 7 is inviteResultText); its hang-up sets exitFlag and stops the
// statistics before hanging up; its UDP/TCP button calls
// startTransportSwitch; the hooks below add the video page's steps.
//
// Threads: main thread only. The page observes "NgnInviteEventArgs_Name"
// and "NgnHistoryEventArgs_Name" from construction to destruction; both
// are delivered on the main thread. The transport switch runs on the
// global queue with its own reference to the session.
// Ownership: a conference page owns its call pages; `_conferenceView`
// points back at it without owning it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "iPad/UI/calls/CallViewController.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "platform/ui/ReadyMade.h"

class ConferencePageView;
class DocumentFileManagerViewController;
class InviteListen;
class NgnAVSession;
class NgnContact;
class NgnInviteEventArgs;
class NgnHistoryEventArgs;
class WhiteBoardViewController;

// Posted on the main thread when the MCU tells who is in a meeting's room;
// its user information is the meeting's id.
extern const char* const kMeetingRosterChanged;

class CallPage : public CallViewController, public platform::ui::ActionSheetDelegate {
 public:
  // Fixed figures of the media checks.
  static constexpr int kReconnectGiveUpTicks = 44;
  static constexpr int kLongAudioSilenceMs = 20000;
  static constexpr int kShortAudioSilenceMs = 5000;
  static constexpr int kEarlyCallPacketTicks = 8;
  static constexpr int kBrokenConnectionSilenceMs = 45001;
  static constexpr int kRemoteVideoSilenceMs = 4000;
  static constexpr double kClosingDelaySeconds = 1.5;
  // Alert and sheet tags of the invitations.
  static constexpr int kInviteSheetTag = 100;
  static constexpr int kNumberChoiceSheetTag = 101;
  static constexpr int kNumberPromptTag = 1;

  CallPage(std::string nibName, bool videoPage);
  ~CallPage() override;

  // ---- Drawing ----
  // Redraws the page for the session's state (nothing without session):
  // the page's drawState, then entering state 5 restarts the statistics,
  // states 6 and 7 stop them.
  void updateViewAndState();
  // The page's own drawing of `state`.
  virtual void drawState(NgnInviteState state) = 0;
  // The page's appearance handling, run when its conference page binds it
  // while on screen.
  virtual void handleViewAppearEvent() {}
  // The page leaves the screen with its conference page, or for the other
  // call page (it is no child of the conference page, so the platform tells
  // it nothing).
  virtual void pageWillLeaveScreen() {}
  // The page's Accept: a call up beside this one (it rang while the person
  // talked) is held first, so the person talks in one call at a time.
  void acceptFromPage();
  // The page's hang-up: a call that rings while another is up is refused
  // with 486 "Busy Here" (the caller reads that the person is busy);
  // otherwise the call is hung up, cancelled or declined as it stands.
  void hangUpFromPage();
  // Another call than this page's is up (ringing, in call or held).
  bool anotherCallIsUp() const;
  // Asks the other side to add video to this audio call (a re-INVITE);
  // the page says so, and says why when the call goes on without video.
  void askForVideo();
  // Dismisses whatever the page presents, one level a turn, then the page.
  void dismissAllSubViews();
  // The owning conference page; not owned.
  ConferencePageView* conferenceView() const { return _conferenceView; }
  void setConferenceView(ConferencePageView* page) { _conferenceView = page; }
  bool isVideoPage() const { return videoPage_; }
  // The status text of states 6 and 7: the invite result of the session's
  // last SIP code and phrase.
  std::string inviteResultText() const;

  // ---- Events ----
  void onInviteEvent(const NgnInviteEventArgs& e);
  void onHistoryEvent(const NgnHistoryEventArgs& e);
  // The error text of a terminated call and how long it shows, if any.
  struct FailureText {
    std::string text;
    double seconds = 0;
  };
  // A call that was connected and ends with 408, 481 or 410 lost its
  // other side (it vanished, or its BYE went unanswered).
  static std::optional<FailureText> failureTextFor(short code, const std::string& phrase, bool outgoing,
                                                   bool meetingCall, bool videoPage, bool connected = false);
  // The 1.5 s closing timer: asks the main thread to run closeView.
  void timerSuicideTick();
  // Detaches the session, leaves the call's screens and closes the page.
  void closeView();

  // ---- Media checks (state 5) ----
  // The 1.0 s statistics tick.
  void timerInCallTick();
  // Clears the counters and flags and starts the statistics timer.
  void startInCallStatistics();
  void stopInCallStatistics();
  // Where the tick reads the call's statistics: by default the session's
  // media manager (ready when the call is connected and has one). Tests
  // install a scripted source; nullopt restores the stack's. Any thread.
  struct MediaStatistics {
    std::function<bool(NgnAVSession&)> ready;
    std::function<int32_t(NgnAVSession&, int media, const char* key)> read;
  };
  static void setMediaStatistics(std::optional<MediaStatistics> source);
  // Begins a transport switch: both media to TCP (true) or UDP, on the
  // global queue, the overlay up until event 6 or 17, a refusal (event 16
  // with the refusal's code), the end of the call or audio arriving again.
  void startTransportSwitch(bool videoTcp, bool audioTcp);
  // Takes the switch notices (the tick's and the transport button's) off
  // the overlay, and nothing else it may show.
  static void dismissSwitchNotice();
  // Whether either of the call's media runs over TCP now.
  bool mediaRunsOverTcp() const;

  // ---- Whiteboard and documents ----
  // The meeting id, else the conference id ("" when neither).
  std::string callId() const;
  // Whether the call is a meeting's or a conference's (members on the MCU).
  bool inMeeting() const;
  void showWhiteboardView(bool open, bool sendInvitation);
  void showDocumentFileManagerView(bool open, bool sendInvitation);
  // The call's whiteboard screen, made on first use.
  std::shared_ptr<WhiteBoardViewController> whiteboardScreen();
  bool isWhiteboardMeeting(const std::string& id) const;
  bool isDocumentFilemanagerView(const std::string& id) const;
  bool isDocumentEditor(const std::string& id) const { return isDocumentFilemanagerView(id); }
  // The invitation bodies; attribute values are escaped.
  static std::string whiteboardInvitation(const std::string& server, int port, const std::string& group,
                                          const std::string& groupPass, const std::string& exHost,
                                          const std::string& id);
  static std::string documentInvitation(const std::string& server, int port, const std::string& group,
                                        const std::string& groupPass, const std::string& id);

  // ---- A meeting's details (meeting calls) ----
  // The meeting's name and its participants' names as the service gives
  // them; empty until its answer came (and for calls without meeting).
  const std::string& meetingTopic() const { return meetingTopic_; }
  const std::vector<std::string>& meetingParticipants() const { return meetingParticipants_; }
  // The call's title: the meeting's name, "Meeting Room" until it is known;
  // the other party's name for other calls.
  std::string callTitle() const;
  // "Participants: A, B" for the page (empty without any): who is in the
  // meeting's room as the MCU last said, else who was asked to it.
  std::string participantsText() const;
  // The service's answer for the bound meeting call: shown at once.
  // `ids` are the participants' ids, beside their names.
  void meetingDetailsCame(std::string topic, std::vector<std::string> participants,
                          std::vector<std::string> ids = {});
  // The MCU's word of who is in a meeting's room (user ids, in the order
  // they joined): kept for the meeting, and shown by its page. Any thread.
  static void meetingRosterCame(const std::string& meetingId, std::vector<std::string> ids);
  static std::optional<std::vector<std::string>> meetingRoster(const std::string& meetingId);
  // Our call of the meeting ended: who was in its room then says nothing of
  // the next call (forgotten at the end, not when a page shows, as the MCU's
  // word for the next call may come before its page does).
  static void forgetMeetingRoster(const std::string& meetingId);

  // ---- Inviting participants (meeting calls) ----
  // The "Invite" sheet (tag 100) of the invite button.
  void showInviteSheet();
  // The contact picker in multi-select mode; Done invites the ticked people.
  void showInviteDialog();
  // The address book's people picker, over the conference page.
  void showAddressBookPicker();
  // Invites a typed number; an empty number is refused with a message.
  void invitePSTN(const std::string& phone);
  // A picked item: a platform user id (text) or a contact.
  using InviteItem = std::variant<std::string, std::shared_ptr<NgnContact>>;
  void inviteContacts(const std::vector<InviteItem>& items);
  void inviteContact(const std::shared_ptr<NgnContact>& contact);
  // The other participants of the meeting as "id,name;id,name"; nullopt on
  // a failed request.
  std::optional<std::string> getParticipants(const std::string& meetingId);
  // A person picked in the address book.
  void peoplePickerNavigationController(const std::shared_ptr<NgnContact>& person);
  void peoplePickerNavigationControllerDidCancel();
  // Result text of an invitation code (list: only 0, 6060 and 6080 known).
  static std::string inviteResultTextFor(int code, bool list);
  void actionSheetClickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;
  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

  // ---- Fields ----
  bool exitFlag = false;
  // Video was asked of the other side and its answer has not come yet.
  bool videoAsked = false;
  bool reconnecting = false;
  int reconnectCount = 0;
  bool forceReConnection = false;
  // The audio has been silent since a switch was decided for its silence:
  // no other is decided until audio arrives again (or state 5 is drawn
  // again), so a peer that sends nothing gets one re-INVITE, not one a
  // second after each refusal.
  bool switchedInThisSilence = false;
  // Media over TCP failed in this call (the media proxy unreachable): the
  // switches that follow go to UDP, until the person moves the media to TCP
  // again.
  bool tcpFailed = false;
  int _lastPacketLost = 0;
  int _last_seq_frame = 0;
  int _receive_data_count = 0;
  std::shared_ptr<platform::Timer> m_timerConf;
  std::shared_ptr<platform::ui::BadgeView> number;
  ConferencePageView* _conferenceView = nullptr;
  std::shared_ptr<WhiteBoardViewController> whiteBoadController;
  std::shared_ptr<DocumentFileManagerViewController> DocumentFileManagerView;
  std::string localPartyName;
  std::string remotePartyName;
  std::shared_ptr<InviteListen> inviteListen;
  std::shared_ptr<NgnContact> selectedPhone;

 protected:
  // Binds the call given by id (a conference page hands calls over that way)
  // and takes both parties' names from it; returns the bound call, or null.
  std::shared_ptr<NgnAVSession> bindCallAndParties();
  // A conference page may put the page on screen without an appearance:
  // true when the page is in a window with a call the appearance steps
  // have not run for.
  bool boundCallChanged();
  // The call the appearance steps last ran for (0: none).
  NgnSessionId appearedFor() const { return appearedFor_; }
  // On platform version 7.0 and later: asks for the microphone (and the
  // camera) and logs each answer; a refusal shows the shell's warning on
  // the main thread. The call goes on either way.
  void requestMediaAccess(bool camera);
  // Banners shown without a host go to the shell's tab bar screen.
  static void bannersToTabBar();

  // The overlay shows a notice of the media checks: any of them, or one of
  // the give-ups ("Fail to reconnect.", "The Connection is broken"), which
  // stays until the page closes so the user reads why the call ended.
  static bool showsMonitorNotice();
  static bool showsGiveUpNotice();
  // Whether the overlay says media over TCP failed.
  static bool showsTcpFailedNotice();

  // Asks the service for the bound meeting call's details once per call,
  // off the main thread; meetingDetailsChanged runs when they came.
  void requestMeetingDetails();
  virtual void meetingDetailsChanged() {}

  // ---- Hooks of the video page ----
  // After the common handling of invite event `type` (redrawn already).
  virtual void didHandleInviteEvent(NgnInviteEventType /*type*/) {}
  // Closing steps, after the redraw: the video page detaches its displays.
  virtual void willScheduleClose() {}
  // closeView, before the call's screens are left: preview and pop-ups.
  virtual void willCloseView() {}
  // Statistics tick: the remote video has (not) been arriving.
  virtual void setRemoteVideoShown(bool /*shown*/) {}
  // A switch began towards `transport` ("TCP" or "UDP").
  virtual void setTransportTitle(const std::string& /*transport*/) {}
  // Where the unread-chat badge goes (null: no badge, as when the page's
  // chat button is not there to open what it counts).
  virtual platform::ui::View* badgeParent() { return nullptr; }

 private:
  void runClosingSteps();
  // Ends the call from the media checks: `notice` on the overlay, and as the
  // Reason of the BYE, so the call's end carries it.
  void endCall(const std::string& notice);
  // Event 16 with the code of a refused switch: the switch is over, the
  // call goes on as it was.
  void transportSwitchRefused(short code);
  // Media over TCP lost its transport: the notice, and UDP from now on.
  void tcpMediaFailed();

  bool showInvitationResult(int code, bool list);
  void showNumberPrompt(const std::string& message, const std::string& number);
  // One invitation request: a list of platform users, one user, or one
  // phone number (typed by the user or from a contact).
  struct Invitation {
    enum class Kind { List, User, Phone } kind;
    std::vector<std::string> ids;
    bool typed = false;
  };
  static std::optional<Invitation> invitationOf(const std::shared_ptr<NgnContact>& contact);
  void runInvitations(std::vector<Invitation> invitations);
  static void showInvitationResult(const Invitation& invitation, int code);
  void confirmNumber(const std::string& number);
  std::string meetingIdOfCall() const;
  std::string meetingTopic_;
  std::vector<std::string> meetingParticipants_, meetingParticipantIds_;
  // A person's name on the participants line.
  std::string participantName(const std::string& id) const;
  NgnSessionId meetingDetailsFor_ = 0;
  // Asks the group service for the call's group off the main thread; `done`
  // runs on the main thread with the reply and the id asked for, unless the
  // page has been rebound or closed meanwhile.
  void requestGroup(std::function<void(std::optional<platform::Array>, std::string)> done);
  void presentWhiteboard(bool sendInvitation, const std::string& invitationId);
  void presentDocuments(bool sendInvitation);
  // Presents `screen` in place of another screen this page presents.
  void presentInPlace(platform::ui::ViewControllerPtr screen, bool animated);

  bool videoPage_;
  std::shared_ptr<platform::Timer> closingTimer_;
  NgnSessionId closingSessionId_ = 0;
  // The call the appearance steps last ran for (0: none).
  NgnSessionId appearedFor_ = 0;
  bool groupRequestPending_ = false;
  std::shared_ptr<platform::ui::ActionSheet> inviteSheet_;
};
