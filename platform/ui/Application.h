// The application object: lifecycle and its delegate, state, badge,
// background tasks, local and remote notifications, URL opening, status-bar
// orientation and the device orientation that drives it. Notifications,
// the badge and URLs are recorded; with a host (ApplicationHost, the
// desktop's facilities) they also reach the person. One per process; tests
// reset it through the harness. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

class Application;

struct LocalNotification {
  double fireDate = 0;  // seconds since 1970; 0 = now
  // Who or what it is about, above the body ("Bob Baker"); empty: the
  // application's name.
  std::string alertTitle;
  std::string alertBody;
  std::string alertAction;
  std::string soundName;
  int applicationIconBadgeNumber = 0;
  platform::Dictionary userInfo;
};

// Posted on the default notification centre after the interface has turned
// (user info "UIApplicationStatusBarOrientationUserInfoKey": the orientation
// it turned from).
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
// Posted on the default notification centre after the delegate's
// willEnterForeground, on the way back from the background.
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
// Posted on the default notification centre after the delegate's
// didEnterBackground, and after its willTerminate: what a screen holds that
// the person would want back is kept now.
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

// The remote-notification types (alert, badge, sound) as a mask.
namespace NotificationType {
enum : unsigned { None = 0, Badge = 1, Sound = 2, Alert = 4 };
}

// What lies beneath the application on this machine and shows the person
// what it raises: the desktop's notification service, its handler of
// addresses, the window's title and attention. Installed by the program's
// front end; tests and headless runs have none (requests are only recorded).
// Main thread only; the host outlives its installation.
class ApplicationHost {
 public:
  virtual ~ApplicationHost() = default;
  // A notification for a person who is not looking at the application.
  virtual void presentNotification(const LocalNotification& n) = 0;
  // The application's badge number changed (0: no badge).
  virtual void applicationBadgeChanged(int number) = 0;
  // Hands `url` to the system's handler of its kind; false when it cannot
  // be handed over at all (a later refusal is the host's to tell).
  virtual bool openURL(const std::string& url) = 0;
  // The same, and `done` later learns whether a program took the address
  // (true) or refused it (false), on the main thread. A host that learns
  // nothing more tells what the hand-over itself gave.
  virtual bool openURL(const std::string& url, std::function<void(bool opened)> done) {
    bool handed = openURL(url);
    if (done) done(handed);
    return handed;
  }
  virtual bool canOpenURL(const std::string& url) const = 0;
  // Whether the operator's payloads can reach the application here (the
  // registration for remote notifications succeeds; no token is handed out).
  virtual bool receivesRemoteNotifications() const = 0;
};

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunching(Application&, const platform::Dictionary& /*options*/) { return true; }
  virtual void didBecomeActive(Application&) {}
  virtual void willResignActive(Application&) {}
  virtual void didEnterBackground(Application&) {}
  virtual void willEnterForeground(Application&) {}
  virtual void willTerminate(Application&) {}
  virtual void didReceiveMemoryWarning(Application&) {}
  virtual void didRegisterForRemoteNotifications(Application&, const platform::Data& /*token*/) {}
  virtual void didFailToRegisterForRemoteNotifications(Application&, const std::string& /*error*/) {}
  virtual void didReceiveRemoteNotification(Application&, const platform::Dictionary&) {}
  virtual void didReceiveLocalNotification(Application&, const LocalNotification&) {}
  // Returns whether the URL was handled.
  virtual bool openURL(Application&, const std::string& /*url*/, const std::string& /*sourceApplication*/) {
    return false;
  }
  // The window whose root is the main screen (for dumps and drawing).
  virtual Window* window() { return nullptr; }
};

class Application : public Responder {
 public:
  enum class State { Active, Inactive, Background };
  static constexpr int kInvalidBackgroundTask = 0;

  static Application& shared();

  ApplicationDelegate* delegate() const { return delegate_; }
  void setDelegate(ApplicationDelegate* d) { delegate_ = d; }
  ApplicationHost* host() const { return host_; }
  // Null removes it; the caller keeps the host alive while installed.
  void setHost(ApplicationHost* host) { host_ = host; }
  State state() const { return state_; }
  // Launched and not yet terminated: lifecycle changes reach the delegate.
  bool isLaunched() const { return launched_; }

  // Lifecycle, driven by the test harness (or a run loop front end).
  bool launch(const platform::Dictionary& options = {});
  void becomeActive();
  void resignActive();
  void enterBackground();  // resigns active first when active
  // Back from the background, and active unless `andActive` is false (a
  // desktop window shown again without the keyboard's focus).
  void enterForeground(bool andActive = true);
  void terminate();
  void memoryWarning();

  int applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(int n);
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }
  bool isNetworkActivityIndicatorVisible() const { return networkIndicator_; }
  void setNetworkActivityIndicatorVisible(bool v) { networkIndicator_ = v; }
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool h, bool animated = false);
  bool isMultitaskingSupported() const { return multitasking_; }
  void setMultitaskingSupported(bool m) { multitasking_ = m; }

  // Background execution.
  int beginBackgroundTask(std::function<void()> expirationHandler, const std::string& name = {});
  void endBackgroundTask(int id);
  std::vector<int> runningBackgroundTasks() const;
  // Runs the expiration handlers of the running tasks (the time is up).
  void expireBackgroundTasks();
  double backgroundTimeRemaining() const { return backgroundTime_; }
  void setBackgroundTimeRemaining(double s) { backgroundTime_ = s; }
  bool setKeepAliveTimeout(double seconds, std::function<void()> handler);
  void clearKeepAliveTimeout();
  double keepAliveTimeout() const { return keepAliveTimeout_; }
  void fireKeepAlive();

  // Notifications. Registration answers through the delegate when the
  // harness (or a test) delivers a token.
  void registerForRemoteNotifications(unsigned types = NotificationType::Alert | NotificationType::Badge |
                                                       NotificationType::Sound);
  void registerUserNotificationSettings(unsigned types);
  unsigned currentUserNotificationTypes() const { return userTypes_; }
  bool isRegisteredForRemoteNotifications() const { return remoteRegistered_; }
  unsigned enabledRemoteNotificationTypes() const { return remoteRegistered_ ? userTypes_ : 0; }
  int remoteRegistrationRequests() const { return remoteRequests_; }
  void deliverDeviceToken(const platform::Data& token);  // tests
  // The platform hands the application a push payload, a local
  // notification, or a URL another application opened (tests).
  void deliverRemoteNotification(const platform::Dictionary& payload);
  void deliverLocalNotification(const LocalNotification& n);
  bool deliverURL(const std::string& url, const std::string& sourceApplication = {});
  // The person opened a notification the host presented: the application
  // comes forward (from the background, or from inactive), is handed the
  // notification while not yet active, and then becomes active.
  void openNotificationFromOutside(const LocalNotification& n);
  void setRemoteNotificationsAllowed(bool allowed) { remoteAllowed_ = allowed; }
  void scheduleLocalNotification(const LocalNotification& n);
  void presentLocalNotificationNow(const LocalNotification& n);
  void cancelAllLocalNotifications();
  const std::vector<LocalNotification>& scheduledLocalNotifications() const { return scheduled_; }
  const std::vector<LocalNotification>& presentedLocalNotifications() const { return presented_; }

  // Presenting records the notification; with a host it reaches the person
  // while the application is not active, and an active application is
  // handed it at once instead (on the next turn of the main loop).
  // URLs: every request is recorded; with a host it is handed over.
  bool openURL(const std::string& url);
  // As above; `done` learns on the main thread whether the address was opened.
  bool openURL(const std::string& url, std::function<void(bool opened)> done);
  bool canOpenURL(const std::string& url) const;
  void setCanOpenURLs(bool can) { canOpen_ = can; }
  const std::vector<std::string>& openedURLs() const { return opened_; }

  // Orientation: the interface follows the device when the key window's
  // root agrees; the screen bounds turn with it.
  Orientation statusBarOrientation() const { return orientation_; }
  void setStatusBarOrientation(Orientation o, bool animated = false);
  // Device orientation in the platform's numbering (1..6); faces up/down
  // and unknown leave the interface as it is.
  void setDeviceOrientation(int deviceOrientation);
  std::string systemVersion() const;
  // Major.minor as a number ("7.1" -> 7.1).
  double systemVersionNumber() const;

  std::vector<Window*> windows() const { return allWindows(); }
  Window* keyWindow() const { return ui::keyWindow(); }

  // Back to a freshly started process (tests).
  void reset();

 private:
  Application() = default;
  // From the background to inactive: the delegate and observers hear it.
  void leaveBackground();
  ApplicationDelegate* delegate_ = nullptr;
  ApplicationHost* host_ = nullptr;
  State state_ = State::Inactive;
  Orientation orientation_ = Orientation::Portrait;
  int badge_ = 0;
  int nextTask_ = 1;
  std::map<int, std::function<void()>> tasks_;
  double backgroundTime_ = 600;
  double keepAliveTimeout_ = 0;
  std::function<void()> keepAlive_;
  unsigned userTypes_ = 0;
  int remoteRequests_ = 0;
  bool remoteRegistered_ = false;
  bool remoteAllowed_ = true;
  std::vector<LocalNotification> scheduled_, presented_;
  std::vector<std::string> opened_;
  bool canOpen_ = true;
  bool idleTimerDisabled_ = false;
  bool networkIndicator_ = false;
  bool statusBarHidden_ = false;
  bool multitasking_ = true;
  bool launched_ = false;
};

}  // namespace platform::ui
