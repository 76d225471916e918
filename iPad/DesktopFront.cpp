#include "iPad/DesktopFront.h"

#include <cstdio>
#include <utility>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/Say.h"
#include "iPad/UI/app/AppUrl.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/DesktopHost.h"
#include "platform/desktop/InstanceSocket.h"
#include "platform/desktop/PushChannel.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyboardOnScreen.h"
#include "platform/ui/display/SdlDisplay.h"

namespace {

using platform::ui::Application;

// Where the operator's web service streams a signed-in user's pushes.
constexpr char kPushListenerPath[] = "/push/listen.php";
// What the application hears as the source of addresses from the desktop.
constexpr char kDesktopSource[] = "desktop";

}  // namespace

bool handAddressToRunningClient(const std::string& address, int* status) {
  *status = 0;
  auto socket = platform::desktop::InstanceSocket::socketPath();
  if (!socket) return false;
  std::string why;
  switch (platform::desktop::InstanceSocket::handOver(*socket, address, &why)) {
    case platform::desktop::InstanceSocket::HandOver::Taken:
      say("handed %s to the client already running", app::urlForLog(address).c_str());
      return true;
    case platform::desktop::InstanceSocket::HandOver::NoInstance:
      return false;
    case platform::desktop::InstanceSocket::HandOver::Failed:
      std::fprintf(stderr, "itulvex: cannot hand %s to the running client: %s\n", app::urlForLog(address).c_str(),
                   why.c_str());
      *status = 1;
      return false;
  }
  return false;
}

bool DesktopFront::signsIn(const std::string& address) {
  size_t authority = address.find("//");
  if (authority == std::string::npos) return false;
  size_t end = address.find_first_of("/?#", authority + 2);
  std::string part = address.substr(authority + 2, end == std::string::npos ? std::string::npos : end - authority - 2);
  size_t at = part.rfind('@');
  return at != std::string::npos && at > 0 && at + 1 < part.size();
}

DesktopFront::DesktopFront(platform::ui::SdlDisplay* display, std::optional<std::string> startAddress)
    : display_(display), held_(std::move(startAddress)) {
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification&) { onRegistration(); });
  if (!display_) return;
  // The desktop's keyboard takes no room in the window: screens laid out
  // around the tablet's left a hole there (the chat showed its option
  // panel in it).
  platform::ui::setKeyboardOnScreen(false);
  host_ = std::make_unique<platform::desktop::DesktopHost>(platform::desktop::DesktopHost::Options{}, display_);
  host_->install();
  if (auto socket = platform::desktop::InstanceSocket::socketPath()) {
    std::string why;
    instance_ = platform::desktop::InstanceSocket::listen(
        *socket, [this](const std::string& address) { receive(address); }, &why);
    if (!instance_) platform::log::linef("iTulvex: addresses from later starts do not reach this one: %s", why.c_str());
  } else {
    platform::log::line("iTulvex: XDG_RUNTIME_DIR is not set: a later start cannot hand this one an address");
  }
}

DesktopFront::~DesktopFront() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  pushes_.reset();
  instance_.reset();
  host_.reset();
}

void DesktopFront::launched() {
  launched_ = true;
  if (held_ && signsIn(*held_)) {
    std::string address = std::move(*held_);
    held_.reset();
    deliver(address);
  }
}

void DesktopFront::receive(const std::string& address) {
  say("address from the desktop: %s", app::urlForLog(address).c_str());
  if (display_) display_->bringToFront();
  if (!launched_ || (!signedIn_ && !signsIn(address))) {
    held_ = address;  // the latest one wins
    return;
  }
  deliver(address);
}

void DesktopFront::deliver(const std::string& address) {
  if (!Application::shared().deliverURL(address, kDesktopSource))
    say("the address %s is not one of the client's", app::urlForLog(address).c_str());
}

void DesktopFront::onRegistration() {
  NgnSipService* sip = NgnEngine::getInstance()->getSipService();
  if (!sip) return;
  if (sip->isRegistered()) {
    if (signedIn_) return;
    signedIn_ = true;
    if (display_) startPushes();
    if (held_ && launched_) {
      std::string address = std::move(*held_);
      held_.reset();
      deliver(address);
    }
    return;
  }
  NgnConnectionState state = sip->getRegistrationState();
  if (state == CONN_STATE_NONE || state == CONN_STATE_TERMINATED) {
    signedIn_ = false;
    pushes_.reset();
  }
}

void DesktopFront::startPushes() {
  NgnEngine* engine = NgnEngine::getInstance();
  NgnSipService* sip = engine->getSipService();
  std::optional<std::string> id = sip->getZEVRIID();
  if (!id || id->empty()) {
    platform::log::line("iTulvex: the registrar gave no user id: no pushes");
    return;
  }
  std::string secret = engine->getConfigurationService()->getStringWithKey(IDENTITY_PASSWORD_MD5);
  platform::desktop::PushChannel::Endpoint endpoint{sip->getXWebUrl(kPushListenerPath),
                                                    "id=" + NgnStringUtils::urlEncodedString(*id) +
                                                        "&secret=" + NgnStringUtils::urlEncodedString(secret)};
  platform::log::linef("iTulvex: listening for pushes at %s", endpoint.url.c_str());
  pushes_ = std::make_unique<platform::desktop::PushChannel>(
      std::move(endpoint), [](const platform::Dictionary& p) { Application::shared().deliverRemoteNotification(p); });
}
