/*
 * Keeps the application's lifecycle state and passes what happens to it on to the delegate, the
 * notification centre and the host. The lifecycle calls are guarded by the current state, so
 * repeating one does nothing, and passing between active and background goes through inactive.
 * Requests such as URLs and presented notifications are recorded first and then handed to the host
 * when one is installed. Turning the device asks the root controller for consent before the
 * windows are resized.
 */
#include "platform/ui/Application.h"

#include <cstdlib>

#include "platform/Device.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

Application& Application::shared() {
  static Application* app = new Application();  // lives for the process
  return *app;
}

bool Application::launch(const platform::Dictionary& options) {
  UI_MAIN_THREAD();
  launched_ = true;
  state_ = State::Inactive;
  // The delegate runs while the state is still inactive. A false result is only handed back to the
  // caller: the application becomes active either way.
  bool ok = delegate_ ? delegate_->didFinishLaunching(*this, options) : true;
  becomeActive();
  return ok;
}

void Application::becomeActive() {
  if (state_ == State::Active) return;
  state_ = State::Active;
  platform::log::line("application: active");
  if (delegate_) delegate_->didBecomeActive(*this);
}

void Application::resignActive() {
  if (state_ != State::Active) return;
  state_ = State::Inactive;
  platform::log::line("application: inactive");
  if (delegate_) delegate_->willResignActive(*this);
}

void Application::enterBackground() {
  if (state_ == State::Background) return;
  // Does nothing when already inactive, so the delegate hears willResignActive only on the way
  // from active.
  resignActive();
  state_ = State::Background;
  platform::log::line("application: background");
  if (delegate_) delegate_->didEnterBackground(*this);
  platform::NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification, nullptr);
}

void Application::enterForeground(bool andActive) {
  if (state_ != State::Background) return;
  leaveBackground();
  if (andActive) becomeActive();
}

// Does not check the state itself: both callers first make sure that it is Background.
void Application::leaveBackground() {
  state_ = State::Inactive;
  platform::log::line("application: foreground");
  if (delegate_) delegate_->willEnterForeground(*this);
  platform::NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification, nullptr);
}

void Application::terminate() {
  if (delegate_) delegate_->willTerminate(*this);
  platform::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, nullptr);
}

void Application::memoryWarning() {
  if (delegate_) delegate_->didReceiveMemoryWarning(*this);
}

void Application::setStatusBarHidden(bool h, bool) { statusBarHidden_ = h; }

int Application::beginBackgroundTask(std::function<void()> expirationHandler, const std::string&) {
  // Ids count up from 1, so they stay clear of kInvalidBackgroundTask (0).
  int id = nextTask_++;
  tasks_[id] = std::move(expirationHandler);
  return id;
}

void Application::endBackgroundTask(int id) { tasks_.erase(id); }

std::vector<int> Application::runningBackgroundTasks() const {
  std::vector<int> ids;
  for (auto& [id, h] : tasks_) ids.push_back(id);
  return ids;
}

void Application::expireBackgroundTasks() {
  // Walks a copy of the ids, because a handler may well call endBackgroundTask and change the map.
  // Each id is looked up again in case an earlier handler ended that task, and the handler is
  // copied so that erasing its entry does not destroy it while it runs. A task whose handler does
  // not end it stays in the map.
  for (int id : runningBackgroundTasks()) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;
    auto handler = it->second;
    if (handler) handler();
  }
}

bool Application::setKeepAliveTimeout(double seconds, std::function<void()> handler) {
  // A refused timeout leaves the earlier timeout and handler in place.
  if (seconds < 600) return false;  // the platform's minimum
  keepAliveTimeout_ = seconds;
  keepAlive_ = std::move(handler);
  return true;
}

void Application::clearKeepAliveTimeout() {
  keepAliveTimeout_ = 0;
  keepAlive_ = nullptr;
}

void Application::fireKeepAlive() {
  // Runs a copy, so the handler may clear or replace the keep-alive from within.
  if (auto h = keepAlive_) h();
}

void Application::registerForRemoteNotifications(unsigned types) {
  ++remoteRequests_;
  // Adds to the types already registered, whereas registerUserNotificationSettings replaces them.
  userTypes_ |= types;
  if (host_ && host_->receivesRemoteNotifications()) remoteRegistered_ = remoteAllowed_;
}

void Application::setApplicationIconBadgeNumber(int n) {
  bool changed = n != badge_;
  badge_ = n;
  if (changed && host_) host_->applicationBadgeChanged(n);
}

void Application::registerUserNotificationSettings(unsigned types) { userTypes_ = types; }

void Application::deliverDeviceToken(const platform::Data& token) {
  remoteRegistered_ = remoteAllowed_;
  if (!delegate_) return;
  if (remoteAllowed_)
    delegate_->didRegisterForRemoteNotifications(*this, token);
  else
    delegate_->didFailToRegisterForRemoteNotifications(*this, "remote notifications are not allowed");
}

void Application::deliverRemoteNotification(const platform::Dictionary& payload) {
  if (delegate_) delegate_->didReceiveRemoteNotification(*this, payload);
}

void Application::deliverLocalNotification(const LocalNotification& n) {
  if (delegate_) delegate_->didReceiveLocalNotification(*this, n);
}

bool Application::deliverURL(const std::string& url, const std::string& source) {
  return delegate_ && delegate_->openURL(*this, url, source);
}

void Application::scheduleLocalNotification(const LocalNotification& n) { scheduled_.push_back(n); }

void Application::presentLocalNotificationNow(const LocalNotification& n) {
  presented_.push_back(n);
  if (!host_) return;
  // Inactive counts as not looking, just as background does.
  if (state_ != State::Active) {
    host_->presentNotification(n);
    return;
  }
  // An active application is not shown its own notification: it is handed
  // it, after the caller's turn.
  RunLoop::main().post([n] { Application::shared().deliverLocalNotification(n); });
}

void Application::openNotificationFromOutside(const LocalNotification& n) {
  UI_MAIN_THREAD();
  // Either branch ends in inactive, also when the application was active to begin with, so
  // becomeActive below does not return early and the delegate hears didBecomeActive after the
  // notification.
  if (state_ == State::Background)
    leaveBackground();
  else
    resignActive();
  deliverLocalNotification(n);
  becomeActive();
}

void Application::cancelAllLocalNotifications() { scheduled_.clear(); }

bool Application::openURL(const std::string& url) {
  opened_.push_back(url);
  if (url.empty()) return false;
  if (host_) return host_->openURL(url);
  return canOpen_;
}

bool Application::openURL(const std::string& url, std::function<void(bool opened)> done) {
  opened_.push_back(url);
  if (url.empty() || !host_) {
    bool can = !url.empty() && canOpen_;
    // Without a host, or for an empty URL, `done` runs before this call returns.
    if (done) done(can);
    return can;
  }
  return host_->openURL(url, std::move(done));
}

bool Application::canOpenURL(const std::string& url) const {
  if (url.empty()) return false;
  return host_ ? host_->canOpenURL(url) : canOpen_;
}

void Application::setStatusBarOrientation(Orientation o, bool) {
  UI_MAIN_THREAD();
  Orientation from = orientation_;
  if (o == from) return;
  // Holds the roots for the whole turn, so the same controllers get all three phases even if one
  // is replaced or let go meanwhile.
  std::vector<std::shared_ptr<ViewController>> roots;
  for (Window* w : visibleWindows())
    if (auto* r = w->rootViewController()) roots.push_back(r->shared_from_this());
  // Phase 0 comes before the orientation and frames change, 1 after the windows are laid out, and
  // 2 once every root has had 1.
  for (auto& r : roots) r->notifyRotation(from, o, 0);
  // Must be set before Screen::bounds() is read below, as the screen's bounds turn with it.
  orientation_ = o;
  for (Window* w : allWindows()) {
    w->setFrame(Screen::bounds());
    w->setNeedsLayout();
    w->layoutIfNeeded();
  }
  for (auto& r : roots) r->notifyRotation(from, o, 1);
  for (auto& r : roots) r->notifyRotation(from, o, 2);
  platform::NotificationCenter::defaultCenter().post(
      kApplicationDidChangeStatusBarOrientationNotification, this, nullptr,
      platform::Dictionary{{"UIApplicationStatusBarOrientationUserInfoKey", int(from)}});
}

void Application::setDeviceOrientation(int d) {
  Device::current().setOrientation(d);
  // The device keeps any value, but only 1 to 4 turn the interface: 5 is recorded above and stops
  // here. The cast relies on Orientation using the same numbers.
  if (d < 1 || d > 4) return;
  auto o = static_cast<Orientation>(d);
  Window* w = keyWindow();
  if (!w && delegate_) w = delegate_->window();
  ViewController* root = w ? w->rootViewController() : nullptr;
  // With no root controller there is nobody to object, and the interface turns.
  if (root) {
    if (!root->shouldAutorotate()) return;
    if (!(root->supportedInterfaceOrientations() & maskOf(o))) return;
    if (!root->shouldAutorotateToInterfaceOrientation(o)) return;
  }
  setStatusBarOrientation(o);
}

std::string Application::systemVersion() const { return Device::current().systemVersion(); }

// Parsing stops at a second point, so "7.1.2" gives 7.1.
double Application::systemVersionNumber() const { return std::atof(systemVersion().c_str()); }

// Clears the fields directly, so neither delegate nor observers hear of it. The task counter runs
// on, so ids from before are not handed out again.
void Application::reset() {
  delegate_ = nullptr;
  host_ = nullptr;
  state_ = State::Inactive;
  orientation_ = Orientation::Portrait;
  badge_ = 0;
  tasks_.clear();
  backgroundTime_ = 600;
  clearKeepAliveTimeout();
  userTypes_ = 0;
  remoteRequests_ = 0;
  remoteRegistered_ = false;
  remoteAllowed_ = true;
  scheduled_.clear();
  presented_.clear();
  opened_.clear();
  canOpen_ = true;
  idleTimerDisabled_ = false;
  networkIndicator_ = false;
  statusBarHidden_ = false;
  multitasking_ = true;
  launched_ = false;
}

}  // namespace platform::ui
