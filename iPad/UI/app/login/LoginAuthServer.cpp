// The login screen's road through the authentication server: a verify-code
// picture, the code typed in a dialog, and the "/oauth/x.php" exchange whose
// reply names the SIP server, the token and the user id.
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipSession.h"
#include "engine/services/impl/OAuthHelper.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/Gestures.h"

using namespace platform::ui;

namespace {

constexpr char kTag[] = "[Login] ";
constexpr int kWrongCodeErrors[] = {100, 200};
constexpr int kRefusedErrors[] = {300, 400};

std::string L(const std::string& key) { return platform::Bundle::main().localizedString(key); }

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

void LoginViewController::ensureHelper() {
  if (!_helper) _helper = std::make_unique<OAuthHelper>(mConfigurationService->getStringWithKey(NETWORK_WEBSERVER));
}

ImagePtr LoginViewController::requireVerifyCodeImage() {
  ensureHelper();
  _helper->setWebServer(mConfigurationService->getStringWithKey(NETWORK_WEBSERVER));
  auto bytes = _helper->requireVerifyCodeImage();
  if (!bytes) return nullptr;
  return Image::fromData(std::vector<uint8_t>(bytes->begin(), bytes->end()));
}

void LoginViewController::reRequireVerifyCodeImage(GestureRecognizer& sender) {
  auto* picture = dynamic_cast<ImageView*>(sender.view());
  if (!picture) return;
  auto* spinner = dynamic_cast<ActivityIndicator*>(picture->viewWithTag(kVerifyIndicatorTag));
  if (spinner) spinner->startAnimating();
  picture->setImage(requireVerifyCodeImage());
  if (spinner) spinner->stopAnimating();
}

void LoginViewController::showVerifyCodeDialog() {
  auto container = std::make_shared<View>(Rect(0, 0, 300, 150));
  container->setTag(kVerifyContainerTag);
  auto hint = std::make_shared<Label>(Rect(10, 4, 280, 24));
  hint->setText(L("Enter the code shown (tap it for a new one)"));
  hint->setFont(Font::system(14));
  container->addSubview(hint);
  auto picture = std::make_shared<ImageView>(Rect(75, 32, 150, 56));
  picture->setBackgroundColor(Color::white(0.92));
  picture->setUserInteractionEnabled(true);
  auto spinner = std::make_shared<ActivityIndicator>(ActivityIndicator::Style::Gray);
  spinner->setTag(kVerifyIndicatorTag);
  spinner->setFrame(Rect(65, 18, 20, 20));
  picture->addSubview(spinner);
  picture->addGestureRecognizer(
      std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) { reRequireVerifyCodeImage(g); }));
  container->addSubview(picture);
  auto code = std::make_shared<TextField>(Rect(50, 100, 200, 40));
  code->setTag(kVerifyCodeFieldTag);
  code->setBorderStyle(BorderStyle::RoundedRect);
  code->setPlaceholder(L("Verify Code"));
  code->autocorrection = false;
  container->addSubview(code);
  picture->setImage(requireVerifyCodeImage());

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
  ensureHelper();
  ProgressOverlay::show(L("Login..."));
  platform::Value reply = _helper->auth(userName->text(), password->text(), verifyCode);
  if (!reply.isDictionary()) {
    ProgressOverlay::dismiss();
    int error = _helper->lastError();
    std::string message;
    if (error == kWrongCodeErrors[0] || error == kWrongCodeErrors[1])
      message = "Verify Code Error!";
    else if (error == kRefusedErrors[0] || error == kRefusedErrors[1])
      message = NgnSipSession::getRegistrationResult(401, std::string());
    else
      message = NgnSipSession::getRegistrationResult(400, std::string());
    showFailAlert(message);
    return;
  }
  mCurrentServer = textOf(reply, "sip_svr");
  std::string token = textOf(reply, "token");
  auto& config = *mConfigurationService;
  config.setStringWithKey(NETWORK_SERVER, mCurrentServer);
  config.setStringWithKey(IDENTITY_PASSWORD, token);
  config.setStringWithKey(IDENTITY_PASSWORD_MD5, token);
  config.setStringWithKey(IDENTITY_IMPI, textOf(reply, "zevri_id"));
  config.setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, remem->isOn());
  config.setStringWithKey(NETWORK_REALM, mCurrentServer);
  platform::log::linef("%sauthentication server named %s", kTag, mCurrentServer.c_str());
  stopStackAndRegister();
}
