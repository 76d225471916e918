/*
 * Joins the application to the Linux desktop. install() makes the host the application's own and
 * sets process-wide hooks for mail, text messages and position, which the destructor takes back.
 * Requests then go out to the launcher, the notification service or the location service, and the
 * outcomes arrive later as callbacks. Those may come after the host is destroyed, so they reach it
 * through alive_, a shared cell that the destructor empties; the mail hook holds a bare pointer
 * and is cleared instead.
 */
#include "platform/desktop/DesktopHost.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/desktop/DesktopLauncher.h"
#include "platform/ui/Alert.h"
#include "platform/ui/LocationManager.h"
#include "platform/ui/display/SdlDisplay.h"

namespace platform::desktop {

namespace {

using platform::ui::Application;

constexpr char kCannotSendSms[] = "This desktop cannot send SMS: send the text from a phone.";

void tell(const std::string& message) {
  auto alert = std::make_shared<platform::ui::AlertView>("", message, nullptr, "OK");
  alert->show();
}

std::string schemeOf(const std::string& url) {
  size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

// A file name of the attachment's own, safe in a folder of ours.
std::string attachmentName(const platform::ui::ComposerAttachment& a, size_t index) {
  // Slashes, NUL and control characters are dropped, so the name cannot lead out of its folder:
  // "../a" becomes "..a". A name left empty, or as "." or "..", becomes "attachment-1" for the
  // first attachment.
  std::string name;
  for (char c : a.fileName)
    if (c != '/' && c != '\0' && static_cast<unsigned char>(c) >= 0x20) name += c;
  if (name.empty() || name == "." || name == "..") name = "attachment-" + std::to_string(index + 1);
  static const std::pair<const char*, const char*> kExtensions[] = {
      {"image/png", ".png"}, {"image/jpeg", ".jpg"}, {"video/mp4", ".mp4"},    {"video/quicktime", ".mov"},
      {"audio/wav", ".wav"}, {"text/vcard", ".vcf"}, {"text/x-vcard", ".vcf"}, {"application/pdf", ".pdf"}};
  for (auto [type, extension] : kExtensions) {
    std::string ext = extension;
    // An extension is added only when the type is known and the name does not already end in it:
    // "photo" sent as image/png becomes "photo.png". The comparison minds case, so "A.PNG" becomes
    // "A.PNG.png".
    if (a.mimeType == type && (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext)))
      name += ext;
  }
  return name;
}

}  // namespace

DesktopHost::DesktopHost(Options options, platform::ui::SdlDisplay* window)
    : options_(std::move(options)), window_(window), alive_(std::make_shared<DesktopHost*>(this)) {
  if (options_.iconPath.empty()) options_.iconPath = (platform::paths::resources() / "Icon-80.png").string();
  std::weak_ptr<DesktopHost*> weak = alive_;
  notifications_ = std::make_unique<DesktopNotifications>(options_.appName, [weak](uint64_t tag) {
    // Both checks are needed: lock() fails once the cell is freed, and *self is null if the cell
    // outlives the host because someone still holds it.
    if (auto self = weak.lock(); self && *self) (*self)->opened(tag);
  });
  location_ = std::make_unique<DesktopLocation>(options_.desktopEntry);
}

DesktopHost::~DesktopHost() {
  *alive_ = nullptr;
  // A host that was never installed must leave the hooks alone, since they may belong to another
  // one.
  if (!installed_) return;
  // Another host may have taken the place since, and it must stay.
  if (Application::shared().host() == this) Application::shared().setHost(nullptr);
  platform::ui::MailComposeViewController::setHandOff(nullptr);
  platform::ui::MailComposeViewController::setCanSendMail(false);
  platform::ui::MessageComposeViewController::setUnavailableReason("");
  platform::ui::LocationManager::setPositionSource(nullptr);
}

void DesktopHost::install() {
  installed_ = true;
  Application::shared().setHost(this);
  // The badge may have been set before there was a host to show it, so the title catches up here.
  applicationBadgeChanged(Application::shared().applicationIconBadgeNumber());
  opensAddresses_ = DesktopLauncher::installed("xdg-open");
  bool mail = DesktopLauncher::installed("xdg-email");
  platform::ui::MailComposeViewController::setCanSendMail(mail);
  // The hook may hold a bare `this` because the destructor removes it. Without a mail program no
  // hook is set and the composer is told that mail cannot be sent.
  if (mail)
    platform::ui::MailComposeViewController::setHandOff(
        [this](const platform::ui::MailDraft& draft, platform::ui::MailComposeViewController::HandedOver handed) {
          handOverMail(draft, std::move(handed));
        });
  platform::ui::MessageComposeViewController::setUnavailableReason(kCannotSendSms);
  std::weak_ptr<DesktopHost*> weak = alive_;
  platform::ui::LocationManager::setPositionSource([weak](platform::ui::LocationManager::PositionAnswer answer) {
    auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->location_->locate([answer](std::optional<DesktopLocation::Fix> fix, const std::string& why) {
      // Without a fix the reason is passed on; with one the reason is empty.
      if (!fix) return answer(std::nullopt, why);
      answer(platform::ui::Location{{fix->latitude, fix->longitude}, fix->accuracy}, "");
    });
  });
}

std::string DesktopHost::titleFor(const std::string& appName, int badge) {
  return badge > 0 ? appName + " (" + std::to_string(badge) + ")" : appName;
}

std::string DesktopHost::noHandlerMessage(const std::string& url) {
  std::string scheme = schemeOf(url);
  return "No program on this desktop is set to open " + (scheme.empty() ? std::string("this address") : scheme) +
         " addresses, so " + url +
         " could not be opened. Choose a default program for them in the desktop's settings and try again.";
}

void DesktopHost::presentNotification(const platform::ui::LocalNotification& n) {
  // One event may raise a notification that opens something and, in the
  // same turn, a plain one with the same text: notification servers stack
  // those into one that opens nothing, so the plain one is left out.
  if (n.userInfo.empty() && sameTurnBodies_.count(n.alertBody)) return;
  if (!n.userInfo.empty()) {
    // The first such text of a turn posts the clearing, and later ones find the set filled and
    // rely on it. The clearing runs after this turn, so the same text raised later is shown again.
    if (sameTurnBodies_.empty()) {
      std::weak_ptr<DesktopHost*> weak = alive_;
      platform::RunLoop::main().post([weak] {
        if (auto self = weak.lock(); self && *self) (*self)->sameTurnBodies_.clear();
      });
    }
    sameTurnBodies_.insert(n.alertBody);
  }
  uint64_t tag = nextTag_++;
  // Stored before it is shown, so that opened() can find it however soon the person reacts.
  raised_[tag] = n;
  const std::string& summary = n.alertTitle.empty() ? options_.appName : n.alertTitle;
  notifications_->show(DesktopNotice{summary, n.alertBody, options_.iconPath, options_.desktopEntry, tag});
  if (window_) window_->demandAttention();
}

void DesktopHost::applicationBadgeChanged(int number) {
  if (window_) window_->setTitle(titleFor(options_.appName, number));
}

void DesktopHost::opened(uint64_t tag) {
  auto it = raised_.find(tag);
  // The entry is removed at the first opening, so a second report of the same tag does nothing.
  if (it == raised_.end()) return;
  platform::ui::LocalNotification n = std::move(it->second);
  raised_.erase(it);
  if (window_) window_->bringToFront();
  Application::shared().openNotificationFromOutside(n);
}

bool DesktopHost::openURL(const std::string& url) { return openURL(url, nullptr); }

// The result says only that the address was handed on; `done` tells later whether it was opened.
// For the application's own link the result is true before the application has seen it. If the
// host is gone by the time an outcome arrives, `done` is not called.
bool DesktopHost::openURL(const std::string& url, std::function<void(bool opened)> done) {
  if (isOwn(url)) {
    // The application's own link comes back to it, as the system hands a
    // link to the application registered for its scheme: after this turn.
    const std::string scheme = schemeOf(url);
    std::weak_ptr<DesktopHost*> weak = alive_;
    // The values are copied into the callback because it runs in a later turn, when the caller's
    // url no longer has to exist.
    platform::RunLoop::main().post([weak, url, source = options_.desktopEntry, scheme, done] {
      if (auto self = weak.lock(); !self || !*self) return;
      // Not the link itself: a sign-in link carries a password.
      bool taken = Application::shared().deliverURL(url, source);
      if (!taken) platform::log::linef("desktop: the application did not take a %s link", scheme.c_str());
      if (done) done(taken);
    });
    return true;
  }
  std::weak_ptr<DesktopHost*> weak = alive_;
  bool started = DesktopLauncher::openURL(url, [weak, url, done](DesktopLauncher::Outcome outcome) {
    if (auto self = weak.lock(); !self || !*self) return;
    if (outcome == DesktopLauncher::Outcome::NoHandler) tell(noHandlerMessage(url));
    if (outcome == DesktopLauncher::Outcome::Failed) tell("The desktop's program for " + url + " could not open it.");
    if (done) done(outcome == DesktopLauncher::Outcome::Handed);
  });
  if (!started) {
    tell("Could not hand " + url + " to the desktop.");
    if (done) done(false);
  }
  return started;
}

bool DesktopHost::canOpenURL(const std::string& url) const {
  // An address starting with '-' would be read as an option by the launched command. The
  // application's own links need no xdg-open, so they count even where it is not installed.
  return !url.empty() && url[0] != '-' && (opensAddresses_ || isOwn(url));
}

bool DesktopHost::isOwn(const std::string& url) const {
  const std::string scheme = schemeOf(url);
  auto same = [](char a, char b) {
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // have.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return std::any_of(options_.ownSchemes.begin(), options_.ownSchemes.end(), [&](const std::string& own) {
    // Schemes match whatever their case, so "Tulvex:" is the same as "tulvex:". The sizes are
    // compared first because std::equal reads as many characters from `scheme` as `own` has. An
    // address without a scheme never matches.
    return !scheme.empty() && own.size() == scheme.size() && std::equal(own.begin(), own.end(), scheme.begin(), same);
  });
}

bool DesktopHost::receivesRemoteNotifications() const {
  // With a push channel the notification service is not asked at all.
  return options_.pushChannel || notifications_->serviceAvailable();
}

// `handed` gets false as soon as a folder or file cannot be written or the launch fails; otherwise
// it gets the launcher's outcome.
void DesktopHost::handOverMail(const platform::ui::MailDraft& draft,
                               platform::ui::MailComposeViewController::HandedOver handed) {
  DesktopLauncher::Mail mail{draft.to, draft.subject, draft.body, {}};
  if (!draft.attachments.empty()) {
    // The mail program reads them after we hand it the message: they stay
    // in a private folder of the data folder.
    auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    std::filesystem::path folder = platform::paths::home() / "Library" / "Caches" / "Mail" / std::to_string(stamp);
    std::string error;
    if (!platform::files::createPrivateFolders(folder, &error)) {
      platform::log::linef("desktop: cannot keep the mail's attachments in %s: %s", folder.c_str(), error.c_str());
      return handed(false);
    }
    for (size_t i = 0; i < draft.attachments.size(); ++i) {
      const auto& a = draft.attachments[i];
      std::filesystem::path file = folder / attachmentName(a, i);
      std::string_view bytes(reinterpret_cast<const char*>(a.data.data()), a.data.size());
      // One attachment that cannot be written stops the whole hand-over, so a message does not go
      // out with a part missing.
      if (!platform::files::writeAtomically(file, bytes, &error)) {
        platform::log::linef("desktop: cannot write the attachment %s: %s", file.c_str(), error.c_str());
        return handed(false);
      }
      mail.attachments.push_back(file);
    }
  }
  std::weak_ptr<DesktopHost*> weak = alive_;
  bool started = DesktopLauncher::composeMail(mail, [weak, handed](DesktopLauncher::Outcome outcome) {
    // The composer is answered before the check on the host, so it learns the outcome even if the
    // host is gone; only the alerts depend on it.
    handed(outcome == DesktopLauncher::Outcome::Handed);
    if (auto self = weak.lock(); !self || !*self) return;
    if (outcome == DesktopLauncher::Outcome::NoHandler)
      tell("No mail program is set on this desktop: the message could not be handed over.");
    if (outcome == DesktopLauncher::Outcome::Failed) tell("The desktop's mail program could not take the message.");
  });
  if (!started) handed(false);
}

}  // namespace platform::desktop
