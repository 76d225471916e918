// The application shell: the one application delegate of the process. It
// brings the engine up with its default settings, owns the one XMPPService,
// subscribes once per process to the engine's and the chat service's
// notifications, prepares the tab bar and shows the intro pages or the login
// screen, keeps the SIP registration alive (iTulvexAppDelegateRegistration),
// routes events to the screens (iTulvexAppDelegateRouting) and offers the
// screens its navigation services (iTulvexAppDelegateNavigation).
//
// The class shares its name with the messaging layer's seam
// (messaging/iTulvexAppDelegate.h, the global class) and implements it, so
// it lives in namespace `app`; screens write app::iTulvexAppDelegate.
//
// Threads: main thread only, for every operation and field; the engine's
// notifications reach the handlers there. The chat service's handlers that
// are posted from its threads bring their work to the main thread first.
// Ownership: the process entry point (or a test) creates one delegate and
// keeps it for as long as the application object points at it; it installs
// itself as the messaging seam's delegate on construction and removes itself
// (and every observer) on destruction. The delegate holds a counted
// reference to every object field; the screens it hands out live as long as
// the delegate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/sip/NgnAccountCheck.h"
#include "iPad/UI/app/AppUrl.h"
#include "messaging/iTulvexAppDelegate.h"
#include "platform/Clock.h"
#include "platform/Object.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Window.h"

class ContactsViewController;
class MessagesViewController;
class ChatViewController;
class LoginViewController;
class MeetingRoomsController;
class PushToTalkViewController;
class RecentsViewController;
class WhiteBoardViewController;
class DocumentFileManagerViewController;
class PopUpMCUViewController;
class PDFExampleViewController;
class NgnHistorySMSEvent;
class IntroducViewController;
class NgnAVSession;
class NgnContact;
class NgnHistorySMSEvent;
class XMPPService;

namespace app {

class RegistrationStatusView;

// Notification the shell observes that nothing in the process posts yet.
inline constexpr char kReceiveBanedPresence[] = "kReceiveBanedPresence";
// The interface that lists the tab screens (the main interface file).
inline constexpr char kMainInterfaceName[] = "MainWindow";
// Below this many free bytes on the data disk the start routine warns.
inline constexpr double kLowDiskSpaceBytes = 250000000.0;
inline constexpr char kLowDiskSpaceMessage[] =
    "The disk space is lower than 250M, please clean up disk to free the space!";

class iTulvexAppDelegate : public ::iTulvexAppDelegate,
                           public platform::Object,
                           public platform::ui::ApplicationDelegate,
                           public platform::ui::TabBarControllerDelegate,
                           public platform::ui::AlertViewDelegate,
                           public platform::ui::BannerDelegate {
 public:
  iTulvexAppDelegate();
  ~iTulvexAppDelegate() override;
  iTulvexAppDelegate(const iTulvexAppDelegate&) = delete;
  iTulvexAppDelegate& operator=(const iTulvexAppDelegate&) = delete;

  // ---- Singleton access ----
  // The platform application's delegate, or null when it is not a shell.
  static iTulvexAppDelegate* sharedInstance();

  // ---- Start-up and lifecycle (platform::ui::ApplicationDelegate) ----
  bool didFinishLaunching(platform::ui::Application& app, const platform::Dictionary& options) override;
  void didBecomeActive(platform::ui::Application& app) override { applicationDidBecomeActive(app); }
  void willResignActive(platform::ui::Application& app) override { applicationWillResignActive(app); }
  void didEnterBackground(platform::ui::Application& app) override { applicationDidEnterBackground(app); }
  void willEnterForeground(platform::ui::Application& app) override { applicationWillEnterForeground(app); }
  void willTerminate(platform::ui::Application& app) override { applicationWillTerminate(app); }
  void didReceiveMemoryWarning(platform::ui::Application& app) override { applicationDidReceiveMemoryWarning(app); }

  // Runs on launch, on every return to the foreground and every URL open;
  // only the once-per-process part is guarded by mStarted. Becoming active
  // again after a mere loss of activity (a desktop window given the keyboard
  // focus back) does not run it: it would alert and reset the registration
  // control at every click elsewhere.
  void startApplication();
  // The intro pages on the first start of a version, else the login screen.
  void showMainWindow();
  // Set before launch by a front end that signs in at once: the launch then
  // starts the engine and reads the settings but leaves the main window (the
  // main interface and its tabs, the first screen, the start-up notices) to
  // releaseMainWindow(), so the REGISTER goes out before any screen is made
  // or laid out (which loads the fonts).
  bool holdMainWindow = false;
  // Sets up what the launch held back; nothing when nothing is held.
  void releaseMainWindow();
  // Shows the intro pages; `completion` runs when they are closed.
  void showIntroView(std::function<void()> completion);
  void applicationDidBecomeActive(platform::ui::Application& app);
  void applicationWillResignActive(platform::ui::Application& app);
  void applicationDidEnterBackground(platform::ui::Application& app);
  void applicationWillEnterForeground(platform::ui::Application& app);
  void applicationWillTerminate(platform::ui::Application& app);
  void applicationDidReceiveMemoryWarning(platform::ui::Application& app);

  // The background task under way, or Application::kInvalidBackgroundTask.
  static int backgroundTaskIdentifier();

  // ---- Registration (iTulvexAppDelegateRegistration.cpp) ----
  // Registers with the identity the login screen wrote; true only when the
  // REGISTER was sent.
  bool queryConfigurationAndRegister();
  // After every registration event and failed attempt: success, the next
  // attempt, or the login screen.
  void updateStatus();
  // The firing back-off timer: one re-registration attempt.
  void backRegister();
  void onRegistrationEvent(const platform::Notification& n);
  void onNetworkEvent(const platform::Notification& n);
  void onStackEvent(const platform::Notification& n);
  void onDeviceTokenChangedEvent(const platform::Notification& n);

  // ---- Routing of events (iTulvexAppDelegateRouting.cpp) ----
  // A push payload, from the launch options (`launch`) or delivered while
  // running.
  void processRemoteNotification(const platform::Dictionary& payload, bool launch);
  // A push's fresh REGISTER on the registration we have: at once, or a
  // minute after the last one when that was sooner.
  void nudgeRegistration();
  void onNativeContactEvent(const platform::Notification& n);
  void onInviteEvent(const platform::Notification& n);
  // A meeting's call connected: the Meetings tab's badge goes.
  void meetingJoined(long long sessionId);
  // The incoming call `id` on its page, once the chat screen has closed its
  // pickers (half a second later).
  void showIncomingCall(int64_t id);
  void onMessagingEvent(const platform::Notification& n);
  void onHistoryEvent(const platform::Notification& n);
  // Received messages the history could not store: the user is told, once
  // until they can be stored again.
  void onHistoryStorageEvent(const platform::Notification& n);
  void onApplicationEvent(const platform::Notification& n);
  void streamDidNewJoinRoomNotification(const platform::Notification& n);
  void streamDidOldJoinRoomNotification(const platform::Notification& n);
  void streamDidJoinRoomNotification(const platform::Notification& n);
  void streamDidLeaveRoomNotification(const platform::Notification& n);
  void streamDidCreateRoomNotification(const platform::Notification& n);
  void chatMessageIncomming(const platform::Notification& n);
  void chatReceivePTTPresenseNotification(const platform::Notification& n);
  void chatReceivePresenseNotification(const platform::Notification& n);
  void chatReceiveKickedPresenseNotification(const platform::Notification& n);
  void chatReceiveBannedPresenseNotification(const platform::Notification& n);
  void groupChatDisconnect(const platform::Notification& n);
  void groupChatUpdatePaticipant(const platform::Notification& n);

  // ---- Push and local notifications (iTulvexAppDelegatePush.cpp) ----
  void didRegisterForRemoteNotifications(platform::ui::Application& app, const platform::Data& token) override;
  void didFailToRegisterForRemoteNotifications(platform::ui::Application& app, const std::string& error) override;
  void didReceiveRemoteNotification(platform::ui::Application& app, const platform::Dictionary& payload) override;
  void didReceiveLocalNotification(platform::ui::Application& app, const platform::ui::LocalNotification& n) override;
  // Shows the pop-up of the last meeting in progress; false when none (or a
  // call is up). Blocks on the web service.
  bool onMCUCome();
  void showpopUp();
  void DismissPopUpMCU();
  // The conference banner's tap: the meeting-rooms tab.
  void openMCU();
  void bannerTapped(platform::ui::Banner& banner) override;

  // ---- URL scheme and version check (iTulvexAppDelegateUrl.cpp) ----
  bool openURL(platform::ui::Application& app, const std::string& url, const std::string& sourceApplication) override;
  // Main thread: starts a check (at most one per 12 h) whose fetch runs on
  // the global queue; a newer version comes back as the "client" event.
  void AppCheckVersion();
  // The newer version "a.b.c", "" when current, nullopt when the check
  // learnt nothing (no answer, an HTTP error, no "Version" line), with
  // `failure` saying which (it is emptied otherwise); `downloadUrl` always
  // gets a page. Blocks for the request; any thread (the settings screens
  // call it directly).
  static std::optional<std::string> CheckVersion(std::string& downloadUrl, std::string* failure = nullptr);
  // Front ends that are updated by other means (the Debian package) turn
  // the check on activation off before launch.
  bool checkVersionOnActivation = true;
  // The "System Update" alert (tag 100) for `version`.
  void showUpdateAlert(const std::string& version);
  // The alert that asks before a link signs in as another account.
  static constexpr int kSwitchAccountAlertTag = 101;
  // The alert that asks before a link's call is placed.
  static constexpr int kLinkCallAlertTag = 102;
  // Asks a link's account's server whether it takes the link's credentials
  // and calls back on the main thread; empty: an NgnAccountCheck does
  // (tests answer in its place).
  using AccountChecker =
      std::function<void(NgnAccountCheck::Account, std::function<void(const NgnAccountCheck::Result&)>)>;
  AccountChecker accountChecker;
  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

  // ---- Group-chat rooms (iTulvexAppDelegateRooms.cpp) ----
  // A member to invite: a user id, or a contact (null entries are skipped).
  using RoomMember = std::variant<std::string, std::shared_ptr<NgnContact>>;
  std::string createAndShowChatRoom(const std::vector<RoomMember>& members);
  void createChatRoom(const std::string& roomId, const std::optional<std::vector<RoomMember>>& members);
  void roomInviteUsers(const std::string& roomId, const std::vector<std::shared_ptr<NgnContact>>& contacts);
  std::string getRoomSubject(const std::string& roomId);
  void setFWSmsEvent(std::shared_ptr<NgnHistorySMSEvent> event) { fwSmsEvent = std::move(event); }
  std::shared_ptr<NgnHistorySMSEvent> getFWEvent() const { return fwSmsEvent; }
  void releaseFWEvent() { fwSmsEvent.reset(); }

  // ---- Navigation services (iTulvexAppDelegateNavigation.cpp) ----
  // Screens created on first use and kept for the process's life.
  std::shared_ptr<ChatViewController> chatViewController();
  std::shared_ptr<LoginViewController> loginViewController();
  std::shared_ptr<PushToTalkViewController> pushToTalkViewController();
  std::shared_ptr<PopUpMCUViewController> popUpMCUViewController();
  void setPushToTalkViewController(std::shared_ptr<PushToTalkViewController> vc);
  void setPopUpMCUViewController(std::shared_ptr<PopUpMCUViewController> vc);

  // Plain accessors and setters (the setter drops the old object).
  platform::ui::Window* window() override { return window_.get(); }
  void setWindow(std::shared_ptr<platform::ui::Window> w);
  std::shared_ptr<platform::ui::TabBarController> tabBarController() const { return tabBarController_; }
  void setTabBarController(std::shared_ptr<platform::ui::TabBarController> tabs);
  // The contacts tab's screen (the buddy list).
  std::shared_ptr<platform::ui::ViewController> contactsViewController() const { return contactsViewController_; }
  void setContactsViewController(std::shared_ptr<platform::ui::ViewController> vc);
  std::shared_ptr<MessagesViewController> messagesViewController() const { return messagesViewController_; }
  void setMessagesViewController(std::shared_ptr<MessagesViewController> vc);
  std::shared_ptr<MeetingRoomsController> meetingRoomsViewController() const { return meetingRoomsViewController_; }
  void setMeetingRoomsViewController(std::shared_ptr<MeetingRoomsController> vc);
  std::shared_ptr<RecentsViewController> recentsViewController() const { return recentsViewController_; }
  void setRecentsViewController(std::shared_ptr<RecentsViewController> vc);
  std::shared_ptr<IntroducViewController> introView() const { return introView_; }
  void setIntroView(std::shared_ptr<IntroducViewController> vc);
  std::shared_ptr<XMPPService> xmppService() override { return xmppService_; }
  void setXmppService(std::shared_ptr<XMPPService> service);
  // Whether the account in use was signed in by a link (see signedInByLink_).
  bool signedInByLink() const { return signedInByLink_; }
  void setSignedInByLink(bool byLink) { signedInByLink_ = byLink; }
  bool isBusyToNavigate() const { return isBusyToNavigate_; }
  void setIsBusyToNavigate(bool busy) { isBusyToNavigate_ = busy; }

  // Tab selection; a screen not loaded yet falls back to its fixed position.
  void selectMeetingRoomsView();
  void selectTabContacts();
  void selectTabMessages();
  // Tab bar delegate: position 2 clears the application badge.
  void didSelectViewController(platform::ui::TabBarController& tabs, platform::ui::ViewController& vc) override;

  // Opens the chat with `remoteParty`: modally over a running call when
  // `returnToCall`, else pushed into the Messages tab. `view` is not used.
  void showChatWindow(const std::string& remoteParty, platform::ui::View* view, bool returnToCall, bool reload);
  void dismisChatWindow();
  // The whiteboard or document editor a chat invitation named
  // ("host,port,group,password[,external host]"); ignored while one is on
  // screen, refused with a log line when fewer than four fields.
  void showPTPWhiteboardView(const std::string& partnerText);
  void showPTPDocumentEditor(const std::string& partnerText);
  // A presentation message: "DL" opens the presentation viewer on its
  // document (over whatever is on top, in place of a viewer shown before),
  // "GP" turns the page of the viewer on screen.
  void showPresentation(const std::shared_ptr<NgnHistorySMSEvent>& message);
  // The presentation viewer on screen, if any.
  std::shared_ptr<PDFExampleViewController> presentationViewer() const;

  // The standard one-button alert: the application's display name, the
  // message, "OK".
  static void iTulvexAlert(const std::string& message);
  void networkAlert(const std::string& message);
  void warningNoMicrophoneAccess();
  void warningNoCameraAccess();

  // ---- Data model (in declaration order; shared by the shell's parts) ----
  // Fields that have an accessor of the same name carry a trailing "_".
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<platform::ui::TabBarController> tabBarController_;
  std::shared_ptr<platform::ui::ViewController> contactsViewController_;
  std::shared_ptr<MessagesViewController> messagesViewController_;
  std::shared_ptr<ChatViewController> chatViewController_;
  std::shared_ptr<LoginViewController> loginViewController_;
  std::shared_ptr<MeetingRoomsController> meetingRoomsViewController_;
  std::shared_ptr<PushToTalkViewController> pushToTalkViewController_;
  std::shared_ptr<RecentsViewController> recentsViewController_;
  std::shared_ptr<WhiteBoardViewController> whiteBoadController;
  std::shared_ptr<DocumentFileManagerViewController> DocumentFileManagerView;
  std::weak_ptr<PDFExampleViewController> presentationViewer_;
  std::shared_ptr<PopUpMCUViewController> popUpMCUViewController_;
  // The incoming call that arrived while the application was not active.
  std::shared_ptr<NgnAVSession> incomingSessioncheck;
  // Register again once the registration in progress has completed.
  bool scheduleRegistration = false;
  bool nativeABChangedWhileInBackground = false;
  // Read once at the first start.
  bool multitaskingSupported = false;
  bool isBusyToNavigate_ = false;
  bool mShowUpdateAlert = false;
  std::string mUpdateUrl;
  std::optional<platform::WallTime> checkVersionDate;
  // Time of the last forced re-registration.
  std::optional<platform::WallTime> registerDate;
  // A push's nudge held until a minute after the last one (what the push
  // says, such as a colleague's new name, is not dropped).
  platform::DelayedHandle laterNudge_;
  // Message waiting to be forwarded into the next group the user creates.
  std::shared_ptr<NgnHistorySMSEvent> fwSmsEvent;
  bool hasOfflineMessage = false;
  std::shared_ptr<platform::ui::PopupOverlay> popup;
  // The once-per-process part of startApplication has run.
  bool mStarted = false;
  // The main window has its tabs and first screen.
  bool mainWindowSetUp_ = false;
  // The push notice came while the main window was held back.
  bool pushAlertHeld_ = false;
  // The push notice has been shown in this process: once is enough.
  bool pushAlertShown_ = false;
  // The next activation follows the launch or a return from the background
  // (not merely the focus coming back): it runs the start routine.
  bool activationFromForeground_ = true;
  // The default settings are registered (once per process).
  bool defaultsRegistered_ = false;
  // Told that received messages cannot be stored (until they can again).
  bool storageFullTold_ = false;
  std::shared_ptr<XMPPService> xmppService_;
  std::shared_ptr<IntroducViewController> introView_;
  // Re-registration attempts since the last success.
  int32_t m_nBackRetryCount = 0;
  // The wait a registrar asked for with Retry-After on its last refusal
  // (seconds, 0 none): the next attempt waits at least that long.
  int retryAfterSeconds_ = 0;
  // The pending re-registration attempt.
  std::shared_ptr<platform::Timer> timerBackRegister;
  // The main window's registration indicator, told of every registration event.
  std::shared_ptr<RegistrationStatusView> registrationStatusView;
  // A link's sign-in as another account, waiting for the user's answer to
  // the alert on screen; dropped (password and all) by any other answer.
  std::optional<AppUrlRequest> pendingUrlSignIn_;
  // The account in use was signed in by a link, not by the person: its
  // sign-ins do not make the next start automatic (whenever the login
  // screen is made). The person's own sign-in clears it.
  bool signedInByLink_ = false;
  std::shared_ptr<platform::ui::AlertView> switchAccountAlert_;
  // The check of a link's account the person said yes to, while it runs.
  std::unique_ptr<NgnAccountCheck> accountCheck_;
  // A link's call ("id#suffix"), waiting for the person's answer.
  std::optional<std::string> pendingLinkCall_;
  std::shared_ptr<platform::ui::AlertView> linkCallAlert_;

 private:
  void registerDefaultSettings();
  void subscribeToNotifications();
  void applyTabFilter();
  // The tabs, the registration indicator and the first screen (once).
  void setUpMainWindow();
  void showPushDisabledAlert();
  // A link's sign-in: the link's account becomes the current profile and
  // registers; a call the link names follows the registration.
  void signInFromUrl(const AppUrlRequest& request);
  void askToSwitchAccount(AppUrlRequest request);
  // The person said yes to a link's account: its server is asked whether
  // it takes the link's credentials, and only then is the account switched.
  void checkThenSwitchAccount(AppUrlRequest request);
  // A link asks to call `party`: placed only once the person says so.
  void askToCallFromLink(const std::string& party);
  void placeLinkCall(const std::string& party);
  void registerForPushNotifications(platform::ui::Application& app);
  void checkFreeDiskSpace();
  // The main interface file's screens and outlets.
  void loadMainInterface();
  // The tab that holds `screen` (its navigation, or the screen itself), or -1.
  int tabIndexOf(platform::ui::ViewController* screen) const;
};

}  // namespace app
