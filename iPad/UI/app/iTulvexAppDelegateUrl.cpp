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
#include "engine/sip/NgnAccountCheck.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/AppUrl.h"
#include "iPad/UI/app/VersionCheckReply.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnPresenceService.h"
#include "messaging/NgnSMSText.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/RunLoop.h"
#include "platform/ui/ReadyMade.h"

namespace app {

namespace {

using platform::ui::Application;

constexpr char kDefaultHost[] = "default";
constexpr int kUpdateAlertTag = 100;
constexpr int kSignInButton = 1;
constexpr int kCallButton = 1;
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

bool iTulvexAppDelegate::openURL(Application&, const std::string& url, const std::string& source) {
  platform::log::linef("handleOpenURL1: %s", urlForLine(url).c_str());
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
    // The same account at another port is another server: a page could
    // send the person to a registrar of its own on the same host.
    const bool samePort = request->port == 0 || (sameAccount && config->getIntWithKey(NETWORK_PCSCF_PORT) == request->port);
    if (!sip->isRegistered() || !sameAccount || !samePort) {
      // A link from any page or application must not sign the person out
      // of the account in use (signed in, signing in, or trying again after
      // a loss) unasked: the person says yes first.
      const bool inUse = sip->isRegistered() || sip->isRegisteredByUser() || sip->isAllowAutoLoginAfterOffline();
      // Signed out, only the first start's own link signs in unasked: a
      // later one may come from any page, with a server of its own.
      if ((inUse && (!sameAccount || !samePort)) || (!inUse && source != kStartLinkSource)) {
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

namespace {

// Signed in, signing in, or trying again after a loss.
bool accountInUse() {
  NgnSipService* sip = urlEngine()->getSipService();
  return sip->isRegistered() || sip->isRegisteredByUser() || sip->isAllowAutoLoginAfterOffline();
}

// "host" or "host:port", as a person compares servers.
std::string serverText(const std::string& host, int port) {
  return port > 0 ? host + ":" + std::to_string(port) : host;
}

// The server the current account registers at.
std::string currentServer(NgnConfigurationService& config) {
  std::string host = config.getStringWithKey(NETWORK_PCSCF_HOST_2);
  if (host.empty()) host = config.getStringWithKey(NETWORK_REALM);
  return serverText(host, static_cast<int>(config.getIntWithKey(NETWORK_PCSCF_PORT)));
}

std::string filled(std::string format, const std::vector<std::string>& parts) {
  for (const std::string& part : parts)
    if (size_t at = format.find("%@"); at != std::string::npos) format.replace(at, 2, part);
  return format;
}

}  // namespace

void iTulvexAppDelegate::signInFromUrl(const AppUrlRequest& request) {
  NgnEngine* e = urlEngine();
  NgnSipService* sip = e->getSipService();
  NgnConfigurationService* config = e->getConfigurationService();
  const std::string profile = request.user + "@" + request.host;
  // The transport the person's sign-in used goes with the link's account
  // (a new account would take the defaults' instead).
  const std::string transport = config->getStringWithKey(NETWORK_TRANSPORT);
  const bool otherAccount = e->profile().value_or("") != profile;
  if (auto* presence = e->getPresenceService()) presence->setMyPresence(NgnPresenceStatus_Offline);
  // The chat signed in as the account before goes with it: the new
  // registration signs the chat in as the link's account.
  if (otherAccount && xmppService_) xmppService_->logout();
  sip->unRegisterIdentity();
  e->getProfileService()->addProfile(profile);
  e->setProfile(profile);
  config->setStringWithKey(IDENTITY_IMPI, request.user);
  // A link's sign-in is no choice of the person's to sign in at every
  // start: a page could plant an account that way. The next start waits at
  // the login screen, which the person's own sign-in makes automatic. A link
  // naming the account in use leaves the person's choice as it stood.
  if (otherAccount) config->setBoolWithKey(AUTO_LOGIN, false);
  signedInByLink_ = true;
  config->setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, true);
  config->setStringWithKey(IDENTITY_PASSWORD, request.password);
  config->setStringWithKey(IDENTITY_PASSWORD_MD5, NgnStringUtils::md5(request.password));
  config->setStringWithKey(NETWORK_REALM, request.host);
  config->setStringWithKey(NETWORK_SERVER, request.host);
  if (!transport.empty()) config->setStringWithKey(NETWORK_TRANSPORT, transport);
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
  // A newer link replaces one still waiting for its answer (or its check).
  if (auto old = std::move(switchAccountAlert_)) old->dismissWithClickedButtonIndex(0, false);
  accountCheck_.reset();
  pendingUrlSignIn_ = std::move(request);
  NgnConfigurationService* config = urlEngine()->getConfigurationService();
  const std::string current = config->getStringWithKey(IDENTITY_IMPI);
  const std::string linkServer = serverText(pendingUrlSignIn_->host, pendingUrlSignIn_->port);
  const bool signedIn = accountInUse();
  const std::string message =
      signedIn ? filled(localized("You are signed in as %@ at %@. Sign out and sign in as %@ at %@?"),
                        {current, currentServer(*config), pendingUrlSignIn_->user, linkServer})
               : filled(localized("A link asks to sign in as %@ at %@. Sign in?"), {pendingUrlSignIn_->user, linkServer});
  switchAccountAlert_ = std::make_shared<platform::ui::AlertView>(
      localized(signedIn ? "Switch Account" : "Sign In"), message, this, localized("Cancel"),
      std::vector<std::string>{localized("Sign In")});
  switchAccountAlert_->setTag(kSwitchAccountAlertTag);
  // Only a click signs out and in: a Return typed for something else must not.
  switchAccountAlert_->setReturnAnswers(false);
  switchAccountAlert_->show();
}

void iTulvexAppDelegate::checkThenSwitchAccount(AppUrlRequest request) {
  NgnConfigurationService* config = urlEngine()->getConfigurationService();
  NgnAccountCheck::Account account;
  account.realm = request.host;
  account.user = request.user;
  account.password = request.password;
  account.proxyHost = request.port > 0 ? request.host : config->getStringWithKey(NETWORK_PCSCF_HOST_2);
  account.proxyPort = request.port > 0 ? request.port : static_cast<int>(config->getIntWithKey(NETWORK_PCSCF_PORT));
  if (account.proxyHost.empty()) account.proxyHost = request.host;
  account.transport = config->getStringWithKey(NETWORK_TRANSPORT);
  account.caFile = config->getStringWithKey(SECURITY_SSL_FILE_KEY_CA);
  platform::ui::ProgressOverlay::show(localized("Checking the account..."));
  const bool signedIn = accountInUse();
  auto answered = [this, signedIn, request = std::move(request)](const NgnAccountCheck::Result& result) {
        platform::ui::ProgressOverlay::dismiss();
        // This runs from a copy of the callback: the check may go now.
        accountCheck_.reset();
        if (result.outcome == NgnAccountCheck::Outcome::Accepted) {
          signInFromUrl(request);
          return;
        }
        const std::string current = urlEngine()->getConfigurationService()->getStringWithKey(IDENTITY_IMPI);
        std::string why = result.code > 0 ? std::to_string(result.code) + " " + result.phrase : result.phrase;
        const bool refused = result.outcome == NgnAccountCheck::Outcome::Refused;
        std::string message = filled(
            refused ? localized("The server at %@ refused %@ with this password (%@).")
                    : localized("The server at %@ could not be reached for %@ (%@)."),
            {serverText(request.host, request.port), request.user, why});
        if (signedIn) message += " " + filled(localized("You are still signed in as %@."), {current});
        platform::log::linef("handleOpenURL1: not %s %s: %s", signedIn ? "switching to" : "signing in as",
                             request.user.c_str(), why.c_str());
        auto alert = std::make_shared<platform::ui::AlertView>(localized(signedIn ? "Switch Account" : "Sign In"),
                                                               message, nullptr, localized("OK"));
        alert->show();
        LoginViewController::announceFailure(message);
  };
  if (accountChecker) {
    accountChecker(std::move(account), std::move(answered));
    return;
  }
  accountCheck_ = std::make_unique<NgnAccountCheck>(std::move(account), std::move(answered));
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
  if (alert.tag() == kLinkCallAlertTag) {
    if (&alert != linkCallAlert_.get()) return;
    linkCallAlert_.reset();
    std::optional<std::string> party = std::exchange(pendingLinkCall_, std::nullopt);
    if (index == kCallButton && party) placeLinkCall(*party);
    return;
  }
  if (alert.tag() == kSwitchAccountAlertTag) {
    if (&alert != switchAccountAlert_.get()) return;
    switchAccountAlert_.reset();
    std::optional<AppUrlRequest> request = std::move(pendingUrlSignIn_);
    pendingUrlSignIn_.reset();
    // The link's account is asked first: one the server refuses leaves the
    // person where they are, and nothing of the link is kept.
    if (index == kSignInButton && request) checkThenSwitchAccount(std::move(*request));
    return;
  }
  if (alert.tag() != kUpdateAlertTag) return;
  if (index == kUpdateNowButton) Application::shared().openURL(mUpdateUrl);
  mShowUpdateAlert = false;
}

}  // namespace app
