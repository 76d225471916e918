#include "iPad/DesktopFront.h"

#include <cctype>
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
#include "messaging/NgnSMSText.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/desktop/DesktopHost.h"
#include "platform/desktop/HomeClaim.h"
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

// The party's id a call link's query names ("id=..&m=.."), empty for none.
std::string calledId(const std::string& query) {
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    std::string field = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = field.find('=');
    if (eq != std::string::npos) {
      std::string name = field.substr(0, eq);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "id") return field.substr(eq + 1);
    }
    if (amp == std::string::npos) return {};
    start = amp + 1;
  }
}

// Why the client cannot act on `address` (said to the start that gave it);
// empty when it can. Pure: the listener's thread asks it too.
std::string linkRefusal(const std::string& address) {
  if (address == platform::desktop::InstanceSocket::kComeForward) return {};
  std::optional<app::AppUrlRequest> request = app::readAppUrl(address);
  if (!request) {
    std::optional<app::UrlParts> parts = app::parseUrl(address);
    if (parts && ngnsms::equalsNoCase(parts->scheme, "tulvex"))
      return "a tulvex: link the client cannot read (a port that is none, or control characters)";
    return "not one of the client's links (tulvex:...)";
  }
  return {};
}

// A tulvex: link that names neither an account to sign in as nor a party to
// call: taken, as links are, and it does nothing.
bool asksNothing(const std::string& address) {
  std::optional<app::AppUrlRequest> request = app::readAppUrl(address);
  return request && !request->signIn && calledId(request->peer).empty();
}

// linkRefusal for the listener's thread: the start that gave the address
// hears the reason, and so does the person at this client's terminal.
std::string vetHandedAddress(const std::string& address) {
  std::string refusal = linkRefusal(address);
  if (!refusal.empty())
    platform::RunLoop::main().post([line = app::urlForLine(address), refusal] {
      say("the address %s from a later start is refused: %s", line.c_str(), refusal.c_str());
    });
  return refusal;
}

}  // namespace

bool handAddressToRunningClient(const std::string& address, const std::filesystem::path& home, int* status) {
  *status = 0;
  // A client running on this very home folder takes it first: a start
  // given a home means that person's client, not whichever window runs.
  if (auto own = platform::desktop::InstanceSocket::socketPathForHome(home)) {
    std::string why;
    switch (platform::desktop::InstanceSocket::handOver(*own, address, &why)) {
      case platform::desktop::InstanceSocket::HandOver::Taken:
        say("handed %s to the client already running on this home folder", app::urlForLine(address).c_str());
        return true;
      case platform::desktop::InstanceSocket::HandOver::Failed:
        // An address no client takes is said below, by the same test.
        if (why.rfind("the running instance", 0) != 0) break;
        // That client said no, or did not answer in time: another client
        // is no better place for this person's link.
        std::fprintf(stderr, "itulvex: the client running on this home folder did not take %s: %s\n",
                     app::urlForLine(address).c_str(), why.c_str());
        *status = 1;
        return false;
      case platform::desktop::InstanceSocket::HandOver::NoInstance:
        break;
    }
  }
  auto socket = platform::desktop::InstanceSocket::socketPath();
  if (!socket) return false;
  std::string why;
  switch (platform::desktop::InstanceSocket::handOver(*socket, address, &why)) {
    case platform::desktop::InstanceSocket::HandOver::Taken:
      say("handed %s to the client already running", app::urlForLine(address).c_str());
      return true;
    case platform::desktop::InstanceSocket::HandOver::NoInstance:
      return false;
    case platform::desktop::InstanceSocket::HandOver::Failed:
      std::fprintf(stderr, "itulvex: cannot hand %s to the running client: %s\n", app::urlForLine(address).c_str(),
                   why.c_str());
      *status = 1;
      return false;
  }
  return false;
}

std::optional<int> claimHome(const std::filesystem::path& home, const std::optional<std::string>& address,
                             std::unique_ptr<platform::desktop::HomeClaim>* claim) {
  using platform::desktop::HomeClaim;
  using platform::desktop::InstanceSocket;
  HomeClaim::Outcome outcome = HomeClaim::Outcome::Failed;
  pid_t owner = 0;
  std::string why;
  *claim = HomeClaim::take(home, &outcome, &owner, &why);
  if (outcome == HomeClaim::Outcome::Claimed) return std::nullopt;
  if (outcome == HomeClaim::Outcome::Failed) {
    // Running without the claim would let a second client in: say why and stop.
    std::fprintf(stderr, "itulvex: cannot use the home folder %s: %s\n", home.c_str(), why.c_str());
    return 2;
  }
  std::string who = owner > 0 ? "another client (process " + std::to_string(owner) + ")" : std::string("another client");
  std::fprintf(stderr, "itulvex: %s is running on the home folder %s; one client per home folder\n", who.c_str(),
               home.c_str());
  const std::string request = address.value_or(InstanceSocket::kComeForward);
  auto socket = InstanceSocket::socketPathForHome(home);
  std::string handOverWhy = "XDG_RUNTIME_DIR is not set";
  InstanceSocket::HandOver result =
      socket ? InstanceSocket::handOver(*socket, request, &handOverWhy) : InstanceSocket::HandOver::Failed;
  if (result == InstanceSocket::HandOver::NoInstance) handOverWhy = "it does not listen (still starting?)";
  if (result != InstanceSocket::HandOver::Taken) {
    // Reached, it may have said no: that is no failure to reach it.
    if (handOverWhy.find("refused: ") != std::string::npos)
      std::fprintf(stderr, "itulvex: it did not take %s: %s\n", app::urlForLine(request).c_str(), handOverWhy.c_str());
    else
      std::fprintf(stderr, "itulvex: cannot reach it: %s\n", handOverWhy.c_str());
    return 1;
  }
  if (address) {
    say("handed %s to the client already running on this home folder", app::urlForLine(*address).c_str());
    return 0;
  }
  say("the client already running on this home folder was asked to come forward; this start ends");
  return 1;
}

bool DesktopFront::signsIn(const std::string& address) {
  size_t authority = address.find("//");
  if (authority == std::string::npos) return false;
  size_t end = address.find_first_of("/?#", authority + 2);
  std::string part = address.substr(authority + 2, end == std::string::npos ? std::string::npos : end - authority - 2);
  size_t at = part.rfind('@');
  return at != std::string::npos && at > 0 && at + 1 < part.size();
}

DesktopFront::DesktopFront(platform::ui::SdlDisplay* display, std::optional<std::string> startAddress,
                           const std::filesystem::path& home, bool accountGiven)
    : display_(display), held_(std::move(startAddress)), heldFromStart_(held_.has_value()), accountGiven_(accountGiven) {
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification&) { onRegistration(); });
  // A second start on this home folder hands over here, window or not.
  if (auto socket = platform::desktop::InstanceSocket::socketPathForHome(home)) {
    std::string why;
    homeInstance_ = platform::desktop::InstanceSocket::listen(
        *socket, [this](const std::string& request) { receiveFromHome(request); }, &why, vetHandedAddress);
    if (!homeInstance_)
      platform::log::linef("iTulvex: a later start on this home folder cannot reach this one: %s", why.c_str());
  }
  if (!display_) return;
  // The desktop's keyboard takes no room in the window: screens laid out
  // around the tablet's left a hole there (the chat showed its option
  // panel in it).
  platform::ui::setKeyboardOnScreen(false);
  platform::desktop::DesktopHost::Options options;
  options.pushChannel = true;  // startPushes() once signed in
  host_ = std::make_unique<platform::desktop::DesktopHost>(std::move(options), display_);
  host_->install();
  if (auto socket = platform::desktop::InstanceSocket::socketPath()) {
    std::string why;
    instance_ = platform::desktop::InstanceSocket::listen(
        *socket, [this](const std::string& address) { receive(address); }, &why, vetHandedAddress);
    if (!instance_) platform::log::linef("iTulvex: addresses from later starts do not reach this one: %s", why.c_str());
  } else {
    platform::log::line("iTulvex: XDG_RUNTIME_DIR is not set: a later start cannot hand this one an address");
  }
}

DesktopFront::~DesktopFront() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  pushes_.reset();
  homeInstance_.reset();
  instance_.reset();
  host_.reset();
}

void DesktopFront::launched() {
  launched_ = true;
  // The command line's account signs in first: two sign-ins at once would
  // race, the one that started last winning. Signed in already (the
  // remembered account, during the launch), any link goes now: no later
  // registration event would bring it.
  if (held_ && ((signsIn(*held_) && !accountGiven_) || signedIn_)) {
    std::string address = std::move(*held_);
    held_.reset();
    deliver(address, std::exchange(heldFromStart_, false));
  }
}

void DesktopFront::receive(const std::string& address) {
  say("address from the desktop: %s", app::urlForLine(address).c_str());
  if (display_) display_->bringToFront();
  if (!launched_ || (!signedIn_ && !signsIn(address))) {
    held_ = address;  // the latest one wins
    heldFromStart_ = false;
    return;
  }
  deliver(address);
}

void DesktopFront::receiveFromHome(const std::string& request) {
  if (request != platform::desktop::InstanceSocket::kComeForward) {
    receive(request);
    return;
  }
  say("another start on this home folder: this client stays the one");
  if (display_) display_->bringToFront();
}

void DesktopFront::deliver(const std::string& address, bool fromStart) {
  std::string refusal = linkRefusal(address);
  if (refusal.empty() && Application::shared().deliverURL(address, fromStart ? app::kStartLinkSource : kDesktopSource)) {
    if (asksNothing(address))
      say("the address %s names no account and no party: nothing to do", app::urlForLine(address).c_str());
    return;
  }
  if (refusal.empty()) refusal = "the client did not take it";
  say("the address %s is refused: %s", app::urlForLine(address).c_str(), refusal.c_str());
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
      deliver(address, std::exchange(heldFromStart_, false));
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
