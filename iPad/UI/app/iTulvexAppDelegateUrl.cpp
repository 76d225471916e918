// The application's URL scheme (sign in with given credentials and call a
// party) and the version check against the operator's web service, with
// its "System Update" alert.
#include <utility>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnHttpClientService.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/AppUrl.h"
#include "iPad/UI/app/VersionCheckReply.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnPresenceService.h"
#include "messaging/NgnSMSText.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/RunLoop.h"

namespace app {

namespace {

using platform::ui::Application;

constexpr char kDefaultHost[] = "default";
constexpr int kUpdateAlertTag = 100;
constexpr int kSignInButton = 1;
constexpr int kUpdateNowButton = 1;
// A later activation checks again only this long after the last check.
constexpr double kVersionCheckSeconds = 43200;
constexpr char kDefaultProductName[] = "itulvexhd";
constexpr char kVendorPrefix[] = "com.vantrelmore.";
constexpr char kDefaultDownloadPage[] = "http://www.vantrelmore.com/download";

NgnEngine* urlEngine() { return NgnEngine::getInstance(); }

using ui_text::localized;

std::string clientIdentifier() {
  std::string product = urlEngine()->getConfigurationService()->getDefaultStringWithKey(PRODUCT_NAME);
  if (product.empty()) product = kDefaultProductName;
  std::string id = platform::Bundle::main().infoValue("CFBundleIdentifier").asString() + "." + product;
  if (id.rfind(kVendorPrefix, 0) == 0) {
    for (size_t at; (at = id.find(kVendorPrefix)) != std::string::npos;) id.erase(at, sizeof kVendorPrefix - 1);
  }
  return id;
}

}  // namespace

// ---- URL scheme ------------------------------------------------------------

bool iTulvexAppDelegate::openURL(Application&, const std::string& url, const std::string&) {
  platform::log::linef("handleOpenURL1: %s", urlForLog(url).c_str());
  startApplication();
  // No social-network kit on this platform claims URLs first.
  std::optional<AppUrlRequest> request = readAppUrl(url);
  if (!request) return false;
  NgnEngine* e = urlEngine();
  NgnSipService* sip = e->getSipService();
  if (request->signIn) {
    NgnConfigurationService* config = e->getConfigurationService();
    if (ngnsms::equalsNoCase(request->host, kDefaultHost))
      request->host = config->getDefaultStringWithKey(NETWORK_REALM);
    const std::string profile = request->user + "@" + request->host;
    const bool sameAccount = e->profile().value_or("") == profile;
    if (!sip->isRegistered() || !sameAccount) {
      // A link from any page or application must not sign the user out
      // of the account in use unasked: the user says yes first.
      if (!sameAccount && (sip->isRegistered() || sip->isRegisteredByUser())) {
        askToSwitchAccount(std::move(*request));
        return true;
      }
      signInFromUrl(*request);
      return true;
    }
  }
  NgnNotificationCenter::postNotificationOnMainThreadWithName(
      kNgnAppEventArgs_Name, nullptr,
      platform::Value(platform::Dictionary{{"key", "call"}, {"Peer", request->peer}}));
  return true;
}

void iTulvexAppDelegate::signInFromUrl(const AppUrlRequest& request) {
  NgnEngine* e = urlEngine();
  NgnSipService* sip = e->getSipService();
  NgnConfigurationService* config = e->getConfigurationService();
  const std::string profile = request.user + "@" + request.host;
  if (auto* presence = e->getPresenceService()) presence->setMyPresence(NgnPresenceStatus_Offline);
  sip->unRegisterIdentity();
  e->getProfileService()->addProfile(profile);
  e->setProfile(profile);
  config->setStringWithKey(IDENTITY_IMPI, request.user);
  config->setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, true);
  config->setStringWithKey(IDENTITY_PASSWORD, request.password);
  config->setStringWithKey(IDENTITY_PASSWORD_MD5, NgnStringUtils::md5(request.password));
  config->setStringWithKey(NETWORK_REALM, request.host);
  config->setStringWithKey(NETWORK_SERVER, request.host);
  if (request.port > 0) {
    // The link says where the server listens: register there, not at the
    // port some other setting gives.
    config->setStringWithKey(NETWORK_PCSCF_HOST_2, request.host);
    config->setIntWithKey(NETWORK_PCSCF_PORT, request.port);
  }
  config->setStringWithKey(CALL_AFTER_LOGIN, request.peer);
  // The login screen shows the account now signing in (it comes back when
  // that sign-in fails), not the one before.
  if (loginViewController_ && loginViewController_->isViewLoaded()) {
    loginViewController_->fillFieldsFromSettings();
    loginViewController_->setCurrentServer(request.host);
  }
  sip->registerIdentity();
}

void iTulvexAppDelegate::askToSwitchAccount(AppUrlRequest request) {
  // A newer link replaces one still waiting for its answer.
  if (auto old = std::move(switchAccountAlert_)) old->dismissWithClickedButtonIndex(0, false);
  pendingUrlSignIn_ = std::move(request);
  const std::string current = urlEngine()->getConfigurationService()->getStringWithKey(IDENTITY_IMPI);
  std::string message = localized("You are signed in as %@. Sign out and sign in as %@ at %@?");
  for (const std::string& part : {current, pendingUrlSignIn_->user, pendingUrlSignIn_->host})
    if (size_t at = message.find("%@"); at != std::string::npos) message.replace(at, 2, part);
  switchAccountAlert_ = std::make_shared<platform::ui::AlertView>(
      localized("Switch Account"), message, this, localized("Cancel"), std::vector<std::string>{localized("Sign In")});
  switchAccountAlert_->setTag(kSwitchAccountAlertTag);
  switchAccountAlert_->show();
}

// ---- Version check ---------------------------------------------------------

namespace {

// The request of the version check, from the global settings as they are now.
std::string versionCheckAddress() {
  return urlEngine()->getConfigurationService()->getDefaultStringWithKey(NETWORK_WEBSERVER) +
         "/service/checkversion.php?Client=" + clientIdentifier();
}

// Asks `address` and reads the reply (see CheckVersion).
std::optional<std::string> fetchVersion(const std::string& address, std::string& downloadUrl, std::string* failure) {
  downloadUrl.clear();
  const int32_t installed = packVersion(platform::Bundle::main().shortVersionString());
  long status = 0;
  std::optional<NgnBytes> body = urlEngine()->getHttpClientService()->getSynchronously(address, &status);
  // Where it asked, for the person: the address without its query.
  const std::string server = address.substr(0, address.find('?'));
  std::string why;
  if (!body)
    why = "no answer from " + server;
  else if (status < 200 || status > 299)
    why = server + " answered HTTP " + std::to_string(status);
  const std::string text = why.empty() ? *body : std::string();
  platform::log::line("CheckVersion:" + platform::log::excerpt(text));
  VersionReply reply = readVersionReply(text, installed);
  if (why.empty() && !reply.newer) why = "the answer of " + server + " names no version";
  if (!why.empty()) platform::log::line("CheckVersion failed: " + why);
  if (failure) *failure = why;
  downloadUrl = reply.downloadUrl.empty() ? std::string(kDefaultDownloadPage) : reply.downloadUrl;
  return reply.newer;
}

}  // namespace

std::optional<std::string> iTulvexAppDelegate::CheckVersion(std::string& downloadUrl, std::string* failure) {
  return fetchVersion(versionCheckAddress(), downloadUrl, failure);
}

void iTulvexAppDelegate::AppCheckVersion() {
  // The fields are the main thread's; only the request runs on the global
  // queue, and its outcome comes back here. The address is read when the
  // main loop next turns, after the activation that started the check.
  platform::WallTime now = platform::RunLoop::main().clock().wallNow();
  if (checkVersionDate && now < *checkVersionDate + platform::seconds(kVersionCheckSeconds)) return;
  checkVersionDate = now;
  mUpdateUrl.clear();
  platform::dispatch::mainAsync([] {
    platform::dispatch::globalAsync([address = versionCheckAddress()] {
      std::string page;
      std::optional<std::string> version = fetchVersion(address, page, nullptr);
      platform::dispatch::mainAsync([page = std::move(page), version = std::move(version)] {
        // The seam forgets a shell that has gone; the application may not.
        auto* shell = dynamic_cast<iTulvexAppDelegate*>(::iTulvexAppDelegate::sharedInstance());
        if (!shell) return;
        shell->mUpdateUrl = page;
        if (version && !version->empty())
          platform::NotificationCenter::defaultCenter().post(
              platform::Notification{kNgnAppEventArgs_Name, nullptr, nullptr,
                                     platform::Value(platform::Dictionary{{"key", "client"}, {"Version", *version}})});
      });
    });
  });
}

void iTulvexAppDelegate::showUpdateAlert(const std::string& version) {
  mShowUpdateAlert = true;
  std::string format = localized("Found a new version, are you sure to update?\nThe new version: %@");
  std::string message = format;
  if (size_t at = message.find("%@"); at != std::string::npos) message.replace(at, 2, version);
  auto alert = std::make_shared<platform::ui::AlertView>(localized("System Update"), message, this, localized("No"),
                                                         std::vector<std::string>{localized("Update Now")});
  alert->setTag(kUpdateAlertTag);
  alert->show();
}

void iTulvexAppDelegate::alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) {
  if (alert.tag() == kSwitchAccountAlertTag) {
    if (&alert != switchAccountAlert_.get()) return;
    switchAccountAlert_.reset();
    std::optional<AppUrlRequest> request = std::move(pendingUrlSignIn_);
    pendingUrlSignIn_.reset();
    if (index == kSignInButton && request) signInFromUrl(*request);
    return;
  }
  if (alert.tag() != kUpdateAlertTag) return;
  if (index == kUpdateNowButton) Application::shared().openURL(mUpdateUrl);
  mShowUpdateAlert = false;
}

}  // namespace app
