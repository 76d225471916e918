// Start-up, lifecycle and shutdown of the application delegate.
#include "iPad/UI/app/iTulvexAppDelegate.h"

#include <utility>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnNetworkEventArgs.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/UI/app/IntroducViewController.h"
#include "iPad/UI/app/MainInterface.h"
#include "iPad/UI/app/RegistrationStatusView.h"
#include "iPad/UI/app/ShellNavigation.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/diskInfo.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/PopUpMCUViewController.h"
#include "iPad/UI/calls/PushToTalkViewController.h"
#include "iPad/UI/calls/RecentsViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/contacts/ContactsViewController.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "whiteboard/DocumentFileManagerViewController.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Registry.h"

namespace app {

namespace {

using platform::ui::Application;

// The background task under way; only touched on the main thread.
int gBackgroundTask = Application::kInvalidBackgroundTask;

// Seconds the platform's keep-alive handler waits between runs.
constexpr double kKeepAliveSeconds = 600;
// The alert, badge and sound types of the push registration.
constexpr unsigned kPushTypes = platform::ui::NotificationType::Alert | platform::ui::NotificationType::Badge |
                                platform::ui::NotificationType::Sound;
// The launch option that carries a push payload.
constexpr char kLaunchRemoteNotificationKey[] = "UIApplicationLaunchOptionsRemoteNotificationKey";
constexpr char kPushDisabledMessage[] =
    "Please enable the alert in notification center, otherwise you cannot get the push messages successfully!";

// Tab P (numbered from 1) is dropped when it is 5, 6 or 8: bits of 0x161.
constexpr unsigned kDroppedTabsMask = 0x161;

NgnEngine* engine() { return NgnEngine::getInstance(); }

std::string appVersion() { return platform::Bundle::main().shortVersionString(); }

}  // namespace

namespace {
// What the screens ask of the delegate that lives (one per process).
std::unique_ptr<ShellNavigation> gScreenNavigation;
}  // namespace

iTulvexAppDelegate::iTulvexAppDelegate() {
  ::iTulvexAppDelegate::setSharedInstance(this);
  gScreenNavigation = std::make_unique<ShellNavigation>(*this);
  navigation::ScreenNavigation::install(gScreenNavigation.get());
}

iTulvexAppDelegate::~iTulvexAppDelegate() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  // A meetings reload the shell started reads the engine, which goes right
  // after the shell: it is waited for here too, not only at terminate.
  if (!MeetingRoomsController::waitForReloadThreads(std::chrono::seconds(5)))
    platform::log::line("iTulvex: a meetings reload is still running as the shell goes");
  if (timerBackRegister) timerBackRegister->invalidate();
  laterNudge_.cancel();
  // Every question still up that answers here (a link's, one replaced by a
  // later link's) forgets us: its dismissal would reach a freed delegate.
  for (platform::ui::AlertView* alert : platform::ui::AlertView::visibleAlerts())
    if (alert->delegate() == this) alert->setDelegate(nullptr);
  if (switchAccountAlert_) switchAccountAlert_->setDelegate(nullptr);
  if (linkCallAlert_) linkCallAlert_->setDelegate(nullptr);
  if (tabBarController_ && tabBarController_->delegate() == this) tabBarController_->setDelegate(nullptr);
  // A screen shown in a window of its own is that window's root while it
  // keeps the window: let go of the root so both can go.
  for (platform::ui::ViewController* screen : std::initializer_list<platform::ui::ViewController*>{
           loginViewController_.get(), introView_.get(), pushToTalkViewController_.get()}) {
    if (!screen || !screen->isViewLoaded()) continue;
    platform::ui::Window* w = screen->view()->window();
    if (w && w->rootViewController() == screen) w->setRootViewController(nullptr);
  }
  if (::iTulvexAppDelegate::sharedInstance() == this) ::iTulvexAppDelegate::setSharedInstance(nullptr);
  if (gScreenNavigation && &gScreenNavigation->shell() == this) {
    navigation::ScreenNavigation::install(nullptr);
    gScreenNavigation.reset();
  }
}

iTulvexAppDelegate* iTulvexAppDelegate::sharedInstance() {
  return dynamic_cast<iTulvexAppDelegate*>(Application::shared().delegate());
}

int iTulvexAppDelegate::backgroundTaskIdentifier() { return gBackgroundTask; }

// ---- Launch ----------------------------------------------------------------

void iTulvexAppDelegate::loadMainInterface() {
  auto& registry = platform::ui::InterfaceRegistry::shared();
  if (!registry.contains(kMainInterfaceName)) registerMainInterface();
  registry.load(kMainInterfaceName, this);
  if (!window_) {
    platform::log::line("iTulvex: the main interface gave no window; using an empty one");
    window_ = std::make_shared<platform::ui::Window>();
  }
  if (!tabBarController_) tabBarController_ = std::make_shared<platform::ui::TabBarController>();
}

bool iTulvexAppDelegate::didFinishLaunching(Application& app, const platform::Dictionary& options) {
  // Its screens come with the main window.
  if (!holdMainWindow) loadMainInterface();
  // The platform has no crash-reporting kit and presents banners in the key
  // window by itself: launch steps 1 and 2 have nothing to set up here.
  registerForPushNotifications(app);
  startApplication();
  auto payload = options.find(kLaunchRemoteNotificationKey);
  if (payload != options.end() && payload->second.dictionary()) {
    platform::log::line("PushNotification from launch received.");
    processRemoteNotification(*payload->second.dictionary(), true);
  }
  return true;
}

void iTulvexAppDelegate::registerForPushNotifications(Application& app) {
  if (app.systemVersionNumber() >= 8.0) {
    app.registerUserNotificationSettings(kPushTypes);
    app.registerForRemoteNotifications();
  } else {
    app.registerForRemoteNotifications(kPushTypes);
  }
}

// ---- Start routine ---------------------------------------------------------

void iTulvexAppDelegate::startApplication() {
  m_nBackRetryCount = 0;
  if (!xmppService_) xmppService_ = XMPPService::create();
  NgnEngine* e = engine();
  e->start();
  isBusyToNavigate_ = false;
  registerDefaultSettings();
  NgnSipStack::setApplicationVersion(appVersion());
  NgnConfigurationService* config = e->getConfigurationService();
  config->setStringWithKey(CALL_AFTER_LOGIN, std::string());
  e->getProfileService()->verifyProfile("@" + config->getDefaultStringWithKey(NETWORK_REALM));
  if (!mStarted) {
    mStarted = true;
    subscribeToNotifications();
    hasOfflineMessage = true;
    e->getSoundService()->setSpeakerEnabled(true);
    multitaskingSupported = Application::shared().isMultitaskingSupported();
    gBackgroundTask = Application::kInvalidBackgroundTask;
    if (!holdMainWindow) setUpMainWindow();
  }
  checkFreeDiskSpace();
}

void iTulvexAppDelegate::setUpMainWindow() {
  if (mainWindowSetUp_) return;
  mainWindowSetUp_ = true;
  if (!window_) loadMainInterface();
  applyTabFilter();
  window_->setRootViewController(tabBarController_);
  registrationStatusView = RegistrationStatusView::attach(*window_);
  registrationStatusView->followNavigations(*tabBarController_);
  tabBarController_->setSelectedIndex(1);
  tabBarController_->customizableViewControllers.clear();
  tabBarController_->setDelegate(this);
  showMainWindow();
}

void iTulvexAppDelegate::releaseMainWindow() {
  if (!holdMainWindow) return;
  holdMainWindow = false;
  if (!mStarted) return;  // not launched yet: the launch sets it up
  setUpMainWindow();
  if (pushAlertHeld_) {
    pushAlertHeld_ = false;
    showPushDisabledAlert();
  }
}

void iTulvexAppDelegate::showPushDisabledAlert() {
  // Once a process: the person has read it, and nothing they can do here
  // changes what it says.
  if (pushAlertShown_) return;
  pushAlertShown_ = true;
  auto alert = std::make_shared<platform::ui::AlertView>("", kPushDisabledMessage, nullptr, "OK");
  alert->show();
}

void iTulvexAppDelegate::registerDefaultSettings() {
  // Once a process, and only as defaults: what the person or the command
  // line stored stays above them.
  if (defaultsRegistered_) return;
  defaultsRegistered_ = true;
  // The "DefaultSetting" list of the resources when there is one, else the
  // built-in realm, port, web service, transport and STUN host.
  bool fromResources = engine()->getConfigurationService()->registerDefaultSettingsFromResources();
  platform::log::linef("iTulvex: default settings from %s", fromResources ? "DefaultSetting" : "the built-in values");
  // The bubbles' menus offer "Group" (one sender's messages of one kind)
  // unless the user defaults say otherwise.
  platform::UserDefaults::standard().registerDefaults({{"chatgroupmessage", platform::Value(true)}});
}

void iTulvexAppDelegate::checkFreeDiskSpace() {
  // A floating-point comparison: exactly the threshold raises nothing.
  if (diskInfo::freeDiskSpaceInBytes() < kLowDiskSpaceBytes) iTulvexAlert(kLowDiskSpaceMessage);
}

void iTulvexAppDelegate::subscribeToNotifications() {
  using Handler = void (iTulvexAppDelegate::*)(const platform::Notification&);
  const std::pair<const char*, Handler> table[] = {
      {kNgnNetworkEventArgs_Name, &iTulvexAppDelegate::onNetworkEvent},
      {kNgnContactEventArgs_Name, &iTulvexAppDelegate::onNativeContactEvent},
      {kNgnStackEventArgs_Name, &iTulvexAppDelegate::onStackEvent},
      {kNgnRegistrationEventArgs_Name, &iTulvexAppDelegate::onRegistrationEvent},
      {kNgnInviteEventArgs_Name, &iTulvexAppDelegate::onInviteEvent},
      {kNgnMessagingEventArgs_Name, &iTulvexAppDelegate::onMessagingEvent},
      {kNgnHistoryEventArgs_Name, &iTulvexAppDelegate::onHistoryEvent},
      {kNgnAppEventArgs_Name, &iTulvexAppDelegate::onApplicationEvent},
      {kDeviceTokenTag, &iTulvexAppDelegate::onDeviceTokenChangedEvent},
      {xmppnotif::kRoomDidNewJoin, &iTulvexAppDelegate::streamDidNewJoinRoomNotification},
      {xmppnotif::kRoomDidOldJoin, &iTulvexAppDelegate::streamDidOldJoinRoomNotification},
      {xmppnotif::kRoomDidJoin, &iTulvexAppDelegate::streamDidJoinRoomNotification},
      {xmppnotif::kRoomDidLeave, &iTulvexAppDelegate::streamDidLeaveRoomNotification},
      {xmppnotif::kRoomDidCreate, &iTulvexAppDelegate::streamDidCreateRoomNotification},
      {xmppnotif::kGroupMessageIncoming, &iTulvexAppDelegate::chatMessageIncomming},
      {xmppnotif::kReceivePTTPresence, &iTulvexAppDelegate::chatReceivePTTPresenseNotification},
      {xmppnotif::kReceivePresence, &iTulvexAppDelegate::chatReceivePresenseNotification},
      {xmppnotif::kReceiveKickedPresence, &iTulvexAppDelegate::chatReceiveKickedPresenseNotification},
      {kReceiveBanedPresence, &iTulvexAppDelegate::chatReceiveBannedPresenseNotification},
      {xmppnotif::kGroupChatDisconnect, &iTulvexAppDelegate::groupChatDisconnect},
      {xmppnotif::kParticipantChanged, &iTulvexAppDelegate::groupChatUpdatePaticipant},
  };
  static_assert(std::size(table) == 21);
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const auto& [name, handler] : table) {
    center.addObserver(this, name, [this, h = handler](const platform::Notification& n) { (this->*h)(n); });
  }
  center.addObserver(this, kNgnHistoryStorageEventArgs_Name,
                     [this](const platform::Notification& n) { onHistoryStorageEvent(n); });
}

void iTulvexAppDelegate::applyTabFilter() {
  std::vector<std::shared_ptr<platform::ui::ViewController>> kept;
  const auto& screens = tabBarController_->viewControllers();
  for (size_t i = 0; i < screens.size(); ++i) {
    unsigned position = static_cast<unsigned>(i) + 1;
    if (position > 8 || (kDroppedTabsMask & (1u << position)) == 0) kept.push_back(screens[i]);
  }
  tabBarController_->setViewControllers(std::move(kept));
}

// ---- First screen ----------------------------------------------------------

void iTulvexAppDelegate::showMainWindow() {
  // In the platform's standard user defaults, not in the settings store:
  // it belongs to the installed version, not to an account.
  auto& defaults = platform::UserDefaults::standard();
  std::string key = "HasLaunchedOnce_" + appVersion();
  window_->makeKeyAndVisible();
  if (defaults.boolForKey(key)) {
    loginViewController()->show();
    return;
  }
  // Stored as any value is: at once, or with the rest of a start-up's
  // changes when the caller batches them (a forced write here would cost the
  // first start one more file write and disk sync before registering).
  defaults.set(key, platform::Value(true));
  showIntroView([this] {
    // Signed in meanwhile (a link given at the start): the main window is
    // where the person is; a sign-out brings the login screen.
    if (NgnEngine::getInstance()->getSipService()->isRegistered()) return;
    loginViewController()->show();
  });
}

void iTulvexAppDelegate::showIntroView(std::function<void()> completion) {
  introView_ = std::make_shared<IntroducViewController>(std::move(completion));
  introView_->show();
}

// ---- Lifecycle -------------------------------------------------------------

void iTulvexAppDelegate::applicationDidBecomeActive(Application& app) {
  // Active again after a moment of inactivity (on the desktop: the window
  // given the keyboard focus back) is not a start: only the call that came
  // meanwhile is shown.
  const bool fromForeground = std::exchange(activationFromForeground_, false);
  if (fromForeground) startApplication();
  if (incomingSessioncheck) {
    // The call may have ended while the application was not active.
    if (auto call = NgnAVSession::getSessionWithId(incomingSessioncheck->getId())) {
      CallViewController::receiveIncomingCall(std::move(call));
      incomingSessioncheck.reset();
    }
  }
  if (!fromForeground) return;
  if (!mShowUpdateAlert && checkVersionOnActivation) AppCheckVersion();
  bool pushEnabled = app.systemVersionNumber() >= 8.0 ? app.isRegisteredForRemoteNotifications()
                                                      : app.enabledRemoteNotificationTypes() != 0;
  if (!pushEnabled) {
    // Over the main window, so after it when that is held back.
    if (holdMainWindow)
      pushAlertHeld_ = true;
    else
      showPushDisabledAlert();
  }
  NgnSipService* sip = engine()->getSipService();
  if (sip->getRegistrationState() == CONN_STATE_CONNECTED && meetingRoomsViewController_ &&
      !meetingRoomsViewController_->needRefresh()) {
    meetingRoomsViewController_->queryMeetings();
  }
}

void iTulvexAppDelegate::applicationWillResignActive(Application&) {}

void iTulvexAppDelegate::applicationDidEnterBackground(Application& app) {
  if (multitaskingSupported) {
    app.setKeepAliveTimeout(kKeepAliveSeconds, [] { platform::log::line("Keep Alive task run"); });
    NgnConnectionState state = engine()->getSipService()->getRegistrationState();
    if (state == CONN_STATE_CONNECTING || state == CONN_STATE_CONNECTED) {
      platform::log::line("applicationDidEnterBackground (Registered or Registering)");
      gBackgroundTask = app.beginBackgroundTask([&app] {
        platform::log::line("Background task completed");
        NgnEngine* e = engine();
        if (e->getSipService()->isRegistered()) e->startKeepAwake();
        app.endBackgroundTask(gBackgroundTask);
        gBackgroundTask = Application::kInvalidBackgroundTask;
      });
      if (state == CONN_STATE_CONNECTED) engine()->startKeepAwake();
    }
  }
  platform::log::linef("iTulvex: background time remaining %.0f s", app.backgroundTimeRemaining());
  app.setApplicationIconBadgeNumber(0);
}

void iTulvexAppDelegate::applicationWillEnterForeground(Application& app) {
  NgnEngine* e = engine();
  NgnSipService* sip = e->getSipService();
  NgnConnectionState state = sip->getRegistrationState();
  platform::log::linef("iTulvex: foreground, registration state %d, registered by user %d", static_cast<int>(state),
                       sip->isRegisteredByUser() ? 1 : 0);
  if (gBackgroundTask != Application::kInvalidBackgroundTask) {
    app.endBackgroundTask(gBackgroundTask);
    gBackgroundTask = Application::kInvalidBackgroundTask;
  }
  e->stopKeepAwake();
  nativeABChangedWhileInBackground = false;
  activationFromForeground_ = true;
  if (state == CONN_STATE_CONNECTING || state == CONN_STATE_CONNECTED) {
    // A fresh REGISTER at once on the registration we have.
    registerDate = platform::RunLoop::main().clock().wallNow();
    sip->configInt("registerimmediately", 30);
  } else if (sip->isRegisteredByUser()) {
    sip->registerIdentity();
  }
}

void iTulvexAppDelegate::applicationWillTerminate(Application&) {
  platform::log::line("iTulvex: terminating");
  accountCheck_.reset();  // a link's account still being asked about: abandoned
  NgnEngine* e = engine();
  e->getConfigurationService()->setStringWithKey(CALL_AFTER_LOGIN, std::string());
  // A meetings reload still asking the server uses the engine; a dead server
  // must not hold the exit up for long.
  if (!MeetingRoomsController::waitForReloadThreads(std::chrono::seconds(5)))
    platform::log::line("iTulvex: a meetings reload is still running at exit");
  e->stop();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void iTulvexAppDelegate::applicationDidReceiveMemoryWarning(Application&) {}

}  // namespace app
