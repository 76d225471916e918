#include "iPad/UI/app/login/LoginViewController.h"

#include <algorithm>
#include <utility>
#include <cctype>
#include <cstdint>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/services/impl/OAuthHelper.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipSession.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginInterface.h"
#include "iPad/UI/app/settings/SettingNetWorkView.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "whiteboard/DataApp.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

using namespace platform::ui;

namespace {

constexpr char kLoginTag[] = "[Login] ";
constexpr char kLoginStatus[] = "Login...";
constexpr char kFailTitle[] = "Login fail title";
constexpr double kFadeSeconds = 0.2;
constexpr double kKeyboardSeconds = 0.3;
constexpr double kKeyboardPanelY = 5;
constexpr uint16_t kUnauthorized = 401;
constexpr uint16_t kForbidden = 403;

using ui_text::L;

std::string loginTrimmed(const std::string& s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(s.begin(), s.end(), space);
  auto end = std::find_if_not(s.rbegin(), s.rend(), space).base();
  return begin < end ? std::string(begin, end) : std::string();
}

// Makes `account` ("user@server") the current one. An account not saved
// yet, without a proxy port of its own, takes the one the person set for
// the account the fields named before at the same server (on its network
// page, or for a try that was refused): changing the user id does not send
// the next sign-in to a port nobody chose.
void loginSwitchAccount(const std::string& account) {
  auto* engine = NgnEngine::getInstance();
  auto& config = *engine->getConfigurationService();
  const std::string before = engine->profile().value_or("");
  if (before == account) return;
  const int portBefore = config.getIntWithKey(NETWORK_PCSCF_PORT);
  const size_t at = account.rfind('@');
  const std::string server = at == std::string::npos ? std::string() : account.substr(at);
  const bool sameServer = !server.empty() && before.size() >= server.size() &&
                          before.compare(before.size() - server.size(), server.size(), server) == 0;
  const auto saved = engine->getProfileService()->getProfiles();
  const bool isNew = std::find(saved.begin(), saved.end(), account) == saved.end();
  engine->setProfile(account);
  // The registered default is what an account without a port of its own reads.
  const int fallback = config.getDefaultIntWithKey(NETWORK_PCSCF_PORT);
  const int own = config.getIntWithKey(NETWORK_PCSCF_PORT);
  if (isNew && sameServer && portBefore >= 1 && portBefore != fallback && (own < 1 || own == fallback))
    config.setIntWithKey(NETWORK_PCSCF_PORT, portBefore);
}

// Characters a URL host may hold (letters, digits and the host's
// punctuation); anything else makes the server entry invalid.
bool isHostText(const std::string& s) {
  static const std::string kPunctuation = "!$&'()*+,;=:[]-._~%";
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c >= 0x80 || kPunctuation.find(static_cast<char>(c)) != std::string::npos;
  });
}

int majorSystemVersion() { return std::atoi(platform::Device::current().systemVersion().c_str()); }

app::iTulvexAppDelegate* shell() { return app::iTulvexAppDelegate::sharedInstance(); }

}  // namespace

LoginViewController::LoginViewController() : ViewController(kLoginInterfaceName) {
  registerLoginInterface();
  modalPresentationStyle = ModalPresentationStyle::FullScreen;
  modalTransitionStyle = ModalTransitionStyle::CoverVertical;
  setTitle("Login");
}

LoginViewController::~LoginViewController() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (failAlert) failAlert->setDelegate(nullptr);
  if (popoverController && popoverController->isPopoverVisible()) popoverController->dismiss(false);
  if (verifyDialog && verifyDialog->isShown()) verifyDialog->close();
}

// ---- Showing and hiding ----

void LoginViewController::show() {
  if (!window_) {
    window_ = std::make_shared<Window>(Screen::bounds());
    window_->setBackgroundColor(Color::clear());
    window_->setWindowLevel(WindowLevel::Normal);
  }
  if (window_->rootViewController()) return;
  window_->setRootViewController(shared_from_this());
  window_->makeKeyAndVisible();
  View::animate(kFadeSeconds, [this] { view()->setAlpha(1.0); }, nullptr, 0, "login fade in");
}

void LoginViewController::hide() {
  if (!window_ || !window_->rootViewController()) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  View::animate(
      kFadeSeconds, [this] { view()->setAlpha(0); },
      [this, weak](bool) {
        if (!weak.lock() || !window_->rootViewController()) return;
        window_->setRootViewController(nullptr);
        int version = majorSystemVersion();
        if (version == 6) {
          for (auto& sub : window_->subviews())
            if (dynamic_cast<AlertView*>(sub.get())) {
              sub->removeFromSuperview();
              break;
            }
        }
        bool wasKey = window_->isKeyWindow();
        window_->hide();
        if (wasKey) window_->endEditing(true);
        if (auto* delegate = shell())
          if (auto* main = delegate->window()) main->makeKeyAndVisible();
      },
      0, "login fade out");
}

void LoginViewController::closeView() {
  checkAlertExist();
  hide();
}

void LoginViewController::checkAlertExist() {
  // Alerts stand in windows of their own here: take each off the screen
  // without an answer, as removing it from its window did. A link's
  // question stays: the link came to be acted on once signed in, and the
  // screen going after that sign-in would otherwise take it unanswered.
  for (auto* alert : AlertView::visibleAlerts()) {
    if (alert->tag() == app::iTulvexAppDelegate::kLinkCallAlertTag ||
        alert->tag() == app::iTulvexAppDelegate::kSwitchAccountAlertTag)
      continue;
    if (alert->superview() && alert->superview() == alert->window()) alert->dismissWithClickedButtonIndex(-1, false);
  }
}

// ---- Loading and appearance ----

void LoginViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (labelAgent) labelAgent->setText("");
  auto* engine = NgnEngine::getInstance();
  mConfigurationService = engine->getConfigurationService();
  mProfileService = engine->getProfileService();
  auto profiles = savedAccounts();
  engine->setProfile(profiles.empty() ? std::nullopt : std::optional<std::string>(profiles.front()));
  fillFieldsFromSettings();
  if (viewInput) viewInput->setBackgroundColor(Color::clear());
  if (loginButton) loginButton->layer().cornerRadius = 10;
  if (SettingNetworkButton) SettingNetworkButton->layer().cornerRadius = 10;
}

void LoginViewController::viewDidUnload() { mPickedProfile.clear(); }

void LoginViewController::viewWillAppear(bool animated) {
  if (auto* delegate = shell())
    if (auto xmpp = delegate->xmppService()) xmpp->logout();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(this);
  center.addObserver(this, kNgnRegistrationEventArgs_Name,
                     [this](const platform::Notification& n) { onRegistrationEvent(n); });
  observeKeyboard();
  layoutForOrientation(interfaceOrientation());
  ViewController::viewWillAppear(animated);
}

void LoginViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // A sign-in already under way (a link's) is not started over: that would
  // sign the account out and in again.
  NgnSipService* sip = NgnEngine::getInstance()->getSipService();
  const bool underWay = sip && (sip->isRegistered() || sip->getRegistrationState() == CONN_STATE_CONNECTING);
  if (remem && remem->isOn() && mConfigurationService->getBoolWithKey(AUTO_LOGIN) && !underWay) loginToSipServer();
}

void LoginViewController::viewWillDisappear(bool animated) {
  checkAlertExist();
  if (auto* delegate = shell()) delegate->selectTabContacts();
  ViewController::viewWillDisappear(animated);
}

void LoginViewController::viewDidDisappear(bool animated) {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  // Only a screen that went lets the chat connect again: one covered by its
  // network settings is still where a signed-out person stands, offline.
  if (!presentedViewController())
    if (auto* delegate = shell())
      if (auto xmpp = delegate->xmppService()) xmpp->setUseLogout(false);
  ViewController::viewDidDisappear(animated);
}

void LoginViewController::observeKeyboard() {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(this, kKeyboardWillShowNotification);
  center.removeObserver(this, kKeyboardWillHideNotification);
  center.addObserver(this, kKeyboardWillShowNotification,
                     [this](const platform::Notification& n) { keyboardWillShow(n); });
  center.addObserver(this, kKeyboardWillHideNotification,
                     [this](const platform::Notification& n) { keyboardWillHide(n); });
}

// ---- Layout ----

bool LoginViewController::shouldAutorotateToInterfaceOrientation(Orientation o) {
  layoutForOrientation(o);
  return true;
}

void LoginViewController::willAnimateRotationToInterfaceOrientation(Orientation o, double) { layoutForOrientation(o); }

void LoginViewController::layoutForOrientation(Orientation o) {
  if (!isViewLoaded() || !viewInput) return;
  bool landscape = isLandscape(o);
  if (_background) _background->setImage(Image::named(landscape ? "itulvex_login_Landscape.png" : "iPhone-Login.png"));
  viewInput->setFrame(landscape ? Rect(kLandscapeInputX, kLandscapeInputY, kInputWidth, kInputHeight)
                                : Rect(kPortraitInputX, kPortraitInputY, kInputWidth, kInputHeight));
}

void LoginViewController::keyboardWillShow(const platform::Notification&) {
  if (!viewInput || viewInput->frame().origin.x != kLandscapeInputX) return;
  View::animate(kKeyboardSeconds, [this] {
    Rect f = viewInput->frame();
    viewInput->setFrame(Rect(f.origin.x, kKeyboardPanelY, f.size.width, f.size.height));
  });
}

void LoginViewController::keyboardWillHide(const platform::Notification&) {
  if (!viewInput || viewInput->frame().origin.x != kLandscapeInputX) return;
  View::animate(kKeyboardSeconds, [this] {
    Rect f = viewInput->frame();
    viewInput->setFrame(Rect(f.origin.x, kLandscapeInputY, f.size.width, f.size.height));
  });
}

void LoginViewController::onTextFieldReturn(Control& sender) {
  View* parent = sender.superview();
  View* next = nullptr;
  if (parent)
    for (auto& sub : parent->subviews())
      if (sub->tag() == sender.tag() + 1) next = sub.get();
  if (next && next->becomeFirstResponder()) return;
  sender.resignFirstResponder();
  // Return in the last field is the keyboard's way to the screen's default
  // action, as on every desktop: sign in.
  if (loginButton && loginButton->isEnabled() && &sender == domain) onLoginButtonPress(*loginButton);
}

// ---- Fields ----

void LoginViewController::fillFieldsFromSettings() {
  if (!userName) return;
  auto& config = *mConfigurationService;
  userName->setText(config.getStringWithKey(IDENTITY_IMPI));
  std::string server = config.getStringWithKey(NETWORK_SERVER);
  domain->setText(server.empty() ? config.getStringWithKey(NETWORK_REALM) : server);
  remem->setOn(config.getBoolWithKey(REMEMBER_IDENTITY_PASSWORD));
  password->setText(remem->isOn() ? config.getStringWithKey(IDENTITY_PASSWORD) : std::string());
}

std::string LoginViewController::enteredUserId() const {
  // A user id (digits) takes the service's own form; an account name (the
  // one a verify-code sign-in was made with, still in the field after a
  // Logout) is nobody with a "0" in front: it goes as typed.
  std::string typed = loginTrimmed(userName->text());
  const bool isId = std::all_of(typed.begin(), typed.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  return isId ? NgnContact::covertToZEVRIId(typed) : typed;
}

std::string LoginViewController::enteredServer() const { return loginTrimmed(domain->text()); }

std::string LoginViewController::enteredAccountName() const { return enteredUserId() + "@" + enteredServer(); }

std::vector<std::string> LoginViewController::savedAccounts() const {
  std::vector<std::string> accounts = mProfileService->getProfiles();
  std::erase_if(accounts, [](const std::string& name) { return name.find('@') == 0 || name.empty(); });
  return accounts;
}

void LoginViewController::setControlsEnabled(bool enabled) {
  for (Control* c : std::vector<Control*>{loginButton, SettingNetworkButton, bt, remem, userName, password, domain})
    if (c) c->setEnabled(enabled);
  // The verify-code road is a sign-in too: not a second one while one runs.
  if (verifyButton) verifyButton->setEnabled(enabled);
}

void LoginViewController::announceFailure(const std::string& message) {
  platform::NotificationCenter::defaultCenter().post(platform::Notification{
      kLoginScreenFailedNotification, nullptr, nullptr, platform::Value(platform::Dictionary{{"message", message}})});
}

void LoginViewController::refuse(const std::string& message) {
  app::iTulvexAppDelegate::iTulvexAlert(message);
  announceFailure(message);
}

void LoginViewController::showFailAlert(const std::string& message) {
  // One failure alert at a time: an attempt may report its failure more
  // than once, and the newest says it all.
  if (failAlert && failAlert->isVisible()) failAlert->dismissWithClickedButtonIndex(0, false);
  failAlert = std::make_shared<AlertView>(L(kFailTitle), message, nullptr, L("OK"));
  failAlert->show();
}

// ---- Signing in ----

void LoginViewController::onLoginButtonPress(Control&) {
  if (auto* delegate = shell()) delegate->setSignedInByLink(false);
  for (auto* f : {userName, password, domain}) f->resignFirstResponder();
  std::string user = enteredUserId();
  if (user.empty()) return refuse(L("Please enter the user id!"));
  std::string server = enteredServer();
  if (server.empty()) return refuse(L("Please enter the server!"));
  if (majorSystemVersion() >= 7 && !isHostText(server))
    return refuse(L("Please enter the valid server domain or ip address!"));
  ProgressOverlay::show(L(kLoginStatus));
  if (!NgnWebServiceUtils::getIPWithHostName(server)) {
    ProgressOverlay::dismiss();
    // Why it cannot connect: the name has no address (a typing error, or
    // no network to ask).
    std::string reason = L("No address found for the server name %@.");
    if (size_t at = reason.find("%@"); at != std::string::npos) reason.replace(at, 2, server);
    std::string message = L("Can not connect the server!") + "\r\n\r\n" + reason;
    showFailAlert(message);
    announceFailure(message);
    return;
  }
  auto* engine = NgnEngine::getInstance();
  std::string profile = user + "@" + server;
  const auto saved = mProfileService->getProfiles();
  newProfile_ = std::find(saved.begin(), saved.end(), profile) == saved.end() ? profile : std::string();
  loginSwitchAccount(profile);
  mProfileService->addProfile(profile);
  mCurrentServer = server;
  auto& config = *mConfigurationService;
  config.setStringWithKey(NETWORK_SERVER, server);
  // The remembered password signs in as it was stored: the verify-code
  // sign-in stores the service's token as both, which hashed again would
  // be no password at all.
  const std::string typed = password->text();
  if (typed != config.getStringWithKey(IDENTITY_PASSWORD) || config.getStringWithKey(IDENTITY_PASSWORD_MD5).empty())
    config.setStringWithKey(IDENTITY_PASSWORD_MD5, NgnStringUtils::md5(typed));
  config.setStringWithKey(IDENTITY_PASSWORD, typed);
  config.setStringWithKey(IDENTITY_IMPI, user);
  config.setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, remem->isOn());
  engine->getSipService()->stopStackSynchronously();
  config.setStringWithKey(NETWORK_REALM, server);
  auto* delegate = shell();
  if (!delegate || !delegate->queryConfigurationAndRegister()) ProgressOverlay::dismiss();
}

void LoginViewController::stopStackAndRegister() {
  platform::log::linef("%sstopStackSynchronously", kLoginTag);
  NgnEngine::getInstance()->getSipService()->stopStackSynchronously();
  platform::log::linef("%sstopStackSynchronously1", kLoginTag);
  auto* delegate = shell();
  if (!delegate || !delegate->queryConfigurationAndRegister()) ProgressOverlay::dismiss();
}

void LoginViewController::loginToSipServer() {
  if (auto* delegate = shell()) delegate->setSignedInByLink(false);
  newProfile_.clear();
  ProgressOverlay::show(L(kLoginStatus));
  stopStackAndRegister();
}

void LoginViewController::loginAlter() {
  ProgressOverlay::show(L(kLoginStatus));
  mConfigurationService->setStringWithKey(NETWORK_REALM, mCurrentServer);
  stopStackAndRegister();
}

void LoginViewController::onRegistrationEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnRegistrationEventArgs>();
  if (!args) return;
  switch (args->eventType()) {
    case REGISTRATION_OK:
      newProfile_.clear();
      // Only the person's own sign-in here makes the next start automatic.
      if (auto* delegate = shell(); !delegate || !delegate->signedInByLink())
        mConfigurationService->setBoolWithKey(AUTO_LOGIN, true);
      setControlsEnabled(true);
      ProgressOverlay::dismiss();
      if (failAlert && failAlert->isVisible()) failAlert->dismissWithClickedButtonIndex(0, true);
      // The whiteboard's requests and the video reports name the account's
      // id: as typed, or as the verify-code sign-in's service named it (the
      // field then holds the account name).
      DataApp::getInstance()->getUsername(
          NgnContact::covertToZEVRIId(mConfigurationService->getStringWithKey(IDENTITY_IMPI)));
      DataApp::getInstance()->setPassWord(password->text());
      closeView();
      break;
    case REGISTRATION_NOK: {
      auto* engine = NgnEngine::getInstance();
      auto second = engine->getSecondServers(mConfigurationService->getStringWithKey(NETWORK_SERVER));
      uint16_t code = static_cast<uint16_t>(args->sipCode());
      if (second && !second->empty() && code != kUnauthorized && *second != mCurrentServer) {
        // One silent switch per sign-in: the retry runs after this event.
        ProgressOverlay::dismiss();
        mCurrentServer = *second;
        platform::log::linef("%sretrying on the fail-over server %s", kLoginTag, second->c_str());
        std::weak_ptr<ViewController> weak = weak_from_this();
        platform::RunLoop::main().post([this, weak] {
          if (weak.lock()) loginAlter();
        });
        break;
      }
      // An account the server refused, never signed in here before, is no
      // saved account: the list does not offer it again. One saved earlier
      // stays (its settings with it).
      // Whatever the answer, this sign-in is over: a later refusal (of a
      // link's or the verify-code sign-in) is no reason to drop this one.
      if (std::string typed = std::exchange(newProfile_, std::string());
          (code == kUnauthorized || code == kForbidden) && !typed.empty()) {
        mProfileService->removeProfile(typed);
        if (auto* list = picker()) list->reloadAllComponents();
      }
      showFailAlert(NgnSipSession::getRegistrationResult(args->sipCode(), args->sipPhrase()));
      setControlsEnabled(true);
      ProgressOverlay::dismiss();
      break;
    }
    case REGISTRATION_INPROGRESS:
      loginButton->setTitleColor(Color::gray(), ControlState::Disabled);
      SettingNetworkButton->setTitleColor(Color::gray(), ControlState::Disabled);
      setControlsEnabled(false);
      ProgressOverlay::show(L(kLoginStatus));
      break;
    default:
      setControlsEnabled(true);
      if (auto* delegate = shell())
        if (auto xmpp = delegate->xmppService()) xmpp->logout();
      ProgressOverlay::dismiss();
      break;
  }
}

// ---- Network settings ----

void LoginViewController::onSettingNetworkButtonPress(Control&) {
  loginSwitchAccount(enteredAccountName());
  auto settings = std::make_shared<SettingNetWorkView>("SettingNetWorkView");
  for (auto* f : {userName, password, domain}) f->resignFirstResponder();
  presentViewController(settings, true);
}
