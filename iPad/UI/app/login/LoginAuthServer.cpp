// The login screen's road through the authentication server: a verify-code
// picture, the code typed in a dialog, and the "/oauth/x.php" exchange whose
// reply names the SIP server, the token and the user id. Both exchanges run
// on the global queue and report on the main thread, so an authentication
// server that does not answer never holds the screen (each ends within the
// web client's time-outs).
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/sip/NgnSipSession.h"
#include "engine/services/impl/OAuthHelper.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Dispatch.h"
#include "platform/ui/Gestures.h"

using namespace platform::ui;

namespace {

constexpr char kAuthTag[] = "[Login] ";
constexpr int kWrongCodeErrors[] = {100, 200};
constexpr int kRefusedErrors[] = {300, 400};

using ui_text::L;

std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string textOf(const platform::Value& reply, const char* key) {
  const platform::Value& v = reply[key];
  if (v.isString()) return v.asString();
  if (v.isInteger()) return std::to_string(v.asInteger());
  return {};
}

}  // namespace

void LoginViewController::requestVerifyCodeImage(ImageView& picture) {
  auto* spinner = dynamic_cast<ActivityIndicator*>(picture.viewWithTag(kVerifyIndicatorTag));
  if (spinner) spinner->startAnimating();
  std::weak_ptr<ViewController> screen = weak_from_this();
  std::weak_ptr<View> target = picture.shared_from_this();
  std::string server = mConfigurationService->getStringWithKey(NETWORK_WEBSERVER);
  ++authRequestsRunning_;
  platform::dispatch::globalAsync([screen, target, server] {
    auto bytes = OAuthHelper(server).requireVerifyCodeImage();
    platform::dispatch::mainAsync([screen, target, bytes = std::move(bytes)] {
      auto self = std::static_pointer_cast<LoginViewController>(screen.lock());
      if (!self) return;
      --self->authRequestsRunning_;
      auto view = target.lock();
      auto* shown = dynamic_cast<ImageView*>(view.get());
      if (!shown) return;
      shown->setImage(bytes ? Image::fromData(std::vector<uint8_t>(bytes->begin(), bytes->end())) : nullptr);
      if (auto* spinner = dynamic_cast<ActivityIndicator*>(shown->viewWithTag(kVerifyIndicatorTag)))
        spinner->stopAnimating();
    });
  });
}

void LoginViewController::reRequireVerifyCodeImage(GestureRecognizer& sender) {
  if (auto* picture = dynamic_cast<ImageView*>(sender.view())) requestVerifyCodeImage(*picture);
}

void LoginViewController::showVerifyCodeDialog() {
  // Nobody to sign in: said as the Login button says it, before a picture
  // is fetched for nothing.
  if (enteredUserId().empty()) return refuse(L("Please enter the user id!"));
  auto container = std::make_shared<View>(Rect(0, 0, 300, 160));
  container->setTag(kVerifyContainerTag);
  // Two lines: the hint says how to get a new picture, and cut short it
  // would not say it (a translation may be longer still).
  auto hint = std::make_shared<Label>(Rect(10, 2, 280, 40));
  hint->setText(L("Enter the code shown (tap it for a new one)"));
  hint->setFont(Font::system(14));
  hint->setNumberOfLines(2);
  hint->setLineBreakMode(LineBreakMode::WordWrap);
  hint->setTextAlignment(TextAlignment::Center);
  container->addSubview(hint);
  auto picture = std::make_shared<ImageView>(Rect(75, 44, 150, 56));
  picture->setBackgroundColor(Color::white(0.92));
  picture->setUserInteractionEnabled(true);
  auto spinner = std::make_shared<ActivityIndicator>(ActivityIndicator::Style::Gray);
  spinner->setTag(kVerifyIndicatorTag);
  spinner->setFrame(Rect(65, 18, 20, 20));
  picture->addSubview(spinner);
  picture->addGestureRecognizer(
      std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) { reRequireVerifyCodeImage(g); }));
  container->addSubview(picture);
  auto code = std::make_shared<TextField>(Rect(50, 110, 200, 40));
  code->setTag(kVerifyCodeFieldTag);
  code->setBorderStyle(BorderStyle::RoundedRect);
  code->setPlaceholder(L("Verify Code"));
  code->autocorrection = false;
  // Return takes the dialog's default button, Login.
  // (After the field's own turn: the dialog, field and all, closes.)
  code->addTarget(ControlEvent::EditingDidEndOnExit, [this](Control&) {
    std::weak_ptr<ViewController> screen = weak_from_this();
    platform::RunLoop::main().post([this, screen, dialog = std::weak_ptr<CustomDialog>(verifyDialog)] {
      auto shown = dialog.lock();
      if (screen.lock() && shown && shown == verifyDialog && shown->isShown()) verifyDialogClicked(*shown, 0);
    });
  });
  container->addSubview(code);
  requestVerifyCodeImage(*picture);

  verifyDialog = std::make_shared<CustomDialog>(container, std::vector<std::string>{L("Login"), L("Cancel")},
                                                [this](CustomDialog& d, int index) { verifyDialogClicked(d, index); });
  verifyDialog->show();
}

void LoginViewController::verifyDialogClicked(CustomDialog& dialog, int index) {
  observeKeyboard();
  if (index == 0) {
    View* container = dialog.contentView();
    if (container && container->tag() != kVerifyContainerTag) container = container->viewWithTag(kVerifyContainerTag);
    auto* code = container ? dynamic_cast<TextField*>(container->viewWithTag(kVerifyCodeFieldTag)) : nullptr;
    loginToAuthServer(lowered(code ? code->text() : std::string()));
  }
  dialog.close();
}

void LoginViewController::loginToAuthServer(const std::string& verifyCode) {
  if (auto* delegate = app::iTulvexAppDelegate::sharedInstance()) delegate->setSignedInByLink(false);
  newProfile_.clear();
  ProgressOverlay::show(L("Login..."));
  setControlsEnabled(false);
  std::weak_ptr<ViewController> screen = weak_from_this();
  std::string server = mConfigurationService->getStringWithKey(NETWORK_WEBSERVER);
  ++authRequestsRunning_;
  platform::dispatch::globalAsync([screen, server, user = userName->text(), secret = password->text(), verifyCode] {
    OAuthHelper helper(server);
    platform::Value reply = helper.auth(user, secret, verifyCode);
    int error = helper.lastError();
    platform::dispatch::mainAsync([screen, reply = std::move(reply), error] {
      if (auto self = std::static_pointer_cast<LoginViewController>(screen.lock())) {
        --self->authRequestsRunning_;
        self->finishAuth(reply, error);
      }
    });
  });
}

void LoginViewController::finishAuth(const platform::Value& reply, int error) {
  if (!reply.isDictionary()) {
    setControlsEnabled(true);
    ProgressOverlay::dismiss();
    std::string message;
    if (error == kWrongCodeErrors[0] || error == kWrongCodeErrors[1])
      message = "Verify Code Error!";
    else if (error == kRefusedErrors[0] || error == kRefusedErrors[1])
      message = NgnSipSession::getRegistrationResult(401, std::string());
    else
      message = NgnSipSession::getRegistrationResult(400, std::string());
    showFailAlert(message);
    announceFailure(message);
    return;
  }
  mCurrentServer = textOf(reply, "sip_svr");
  std::string token = textOf(reply, "token");
  std::string id = textOf(reply, "zevri_id");
  // The account this sign-in is: its settings, contacts and history are
  // those of the same id signing in at that server by the fields, not of
  // whichever account was current (at a first start the defaults' "@realm").
  std::string server = mCurrentServer.empty() ? enteredServer() : mCurrentServer;
  auto& config = *mConfigurationService;
  if (!id.empty() && !server.empty()) {
    // The network settings this sign-in was made with (the network page's,
    // when the person set them for the account entered) go with it.
    const std::string transport = config.getStringWithKey(NETWORK_TRANSPORT);
    const std::string proxy = config.getStringWithKey(NETWORK_PCSCF_HOST_2);
    const int port = config.getIntWithKey(NETWORK_PCSCF_PORT);
    const bool bbq = config.getBoolWithKey(NETWORK_USE_SIGBBQ), sigcomp = config.getBoolWithKey(NETWORK_USE_SIGCOMP);
    const bool mobile = config.getBoolWithKey(NETWORK_USE_3G);
    std::string profile = NgnContact::covertToZEVRIId(id) + "@" + server;
    mProfileService->addProfile(profile);
    NgnEngine::getInstance()->setProfile(profile);
    config.setStringWithKey(NETWORK_TRANSPORT, transport);
    config.setStringWithKey(NETWORK_PCSCF_HOST_2, proxy);
    config.setIntWithKey(NETWORK_PCSCF_PORT, port);
    config.setBoolWithKey(NETWORK_USE_SIGBBQ, bbq);
    config.setBoolWithKey(NETWORK_USE_SIGCOMP, sigcomp);
    config.setBoolWithKey(NETWORK_USE_3G, mobile);
  }
  config.setStringWithKey(NETWORK_SERVER, mCurrentServer);
  config.setStringWithKey(IDENTITY_PASSWORD, token);
  config.setStringWithKey(IDENTITY_PASSWORD_MD5, token);
  config.setStringWithKey(IDENTITY_IMPI, id);
  config.setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, remem->isOn());
  config.setStringWithKey(NETWORK_REALM, mCurrentServer);
  platform::log::linef("%sauthentication server named %s", kAuthTag, mCurrentServer.c_str());
  stopStackAndRegister();
}
