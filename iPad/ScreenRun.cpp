#include "iPad/ScreenRun.h"

#include <utility>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/Say.h"
#include "iPad/ShellFront.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

int writeTabPictures(ShellFront& front, const std::filesystem::path& folder) {
  std::string error;
  auto written = front.writeTabs(folder, &error);
  if (written.empty()) {
    say("no tab pictures: %s", error.c_str());
    return 5;
  }
  for (const auto& png : written) say("tab picture %s", png.c_str());
  return 0;
}

ScreenRun::ScreenRun(ShellFront& front, std::optional<ChatAccount> chat, ScreenPlan plan,
                     std::optional<std::string> password,
                     std::atomic<int>* status)
    : front_(front), chat_(std::move(chat)), plan_(std::move(plan)), password_(std::move(password)), status_(status) {}

ScreenRun::~ScreenRun() { stop(); }

void ScreenRun::registered(NgnSipService* sip) {
  if (started_) return;
  started_ = true;
  if (!chat_) {
    show();
    return;
  }
  std::shared_ptr<XMPPService> xmpp = front_.shell().xmppService();
  if (chat_->ca) xmpp->setCertificateAuthorityFile(*chat_->ca);
  user_ = sip->getZEVRIID().value_or("");
  std::string password = chatPassword(true);
  password_used_ = password;
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<int> alive = alive_;
  // The chat service may post from its own thread: back to the main loop.
  center.addObserver(this, xmppnotif::kStreamDidAuthenticated, [this, alive](const platform::Notification&) {
    platform::RunLoop::main().post([this, alive] {
      if (alive.lock()) chatSignedIn();
    });
  });
  center.addObserver(this, xmppnotif::kGroupChatDisconnect, [this, alive](const platform::Notification& n) {
    auto state = n.objectAs<XMPPTextObject>();
    if (!state || state->text() != xmppnotif::kDisconnect) return;
    platform::RunLoop::main().post([this, alive] {
      if (alive.lock()) chatLost();
    });
  });
  center.addObserver(this, kNgnRegistrationEventArgs_Name, [this, alive](const platform::Notification& n) {
    auto args = n.objectAs<NgnRegistrationEventArgs>();
    if (!args || args->eventType() != REGISTRATION_OK) return;
    platform::RunLoop::main().post([this, alive] {
      if (alive.lock()) registeredAgain();
    });
  });
  center.addObserver(this, xmppnotif::kConnectError, [this, alive](const platform::Notification& n) {
    auto text = n.objectAs<XMPPTextObject>();
    std::string why = text ? text->text() : "no reason given";
    platform::RunLoop::main().post([this, alive, why] {
      if (alive.lock()) chatFailed(why);
    });
  });
  deadline_ = platform::RunLoop::main().postAfter(platform::seconds(kChatSignInSeconds),
                                                  [this] { chatFailed("no answer in time"); });
  if (!xmpp->login(chat_->host, chat_->port, user_, password)) chatFailed("the sign-in could not start");
}

void ScreenRun::stop() {
  deadline_.cancel();
  drawTimer_.cancel();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (signedIn_) {
    // Received messages waiting for their transaction are stored first: the
    // stream's last acknowledgement then covers them, and the server does
    // not bounce what was kept.
    if (auto* history = NgnEngine::getInstance()->getHistoryService()) history->commitReceived();
    if (auto xmpp = front_.shell().xmppService()) xmpp->logout();
    signedIn_ = false;
  }
}

void ScreenRun::chatSignedIn() {
  const bool again = std::exchange(online_, true);
  if (decided_) {
    // The chat service signed in again by itself (the server came back, or
    // the account signed in again after a Logout).
    if (!again) say("signed in to the chat server %sas %s", signedInAs_ == user_ ? "again " : "", user_.c_str());
    signedIn_ = true;
    signedInAs_ = user_;
    refusalSaid_ = false;
    return;
  }
  decided_ = signedIn_ = true;
  signedInAs_ = user_;
  deadline_.cancel();
  say("signed in to the chat server as %s", user_.c_str());
  show();
}

void ScreenRun::chatLost() {
  if (!decided_ || !std::exchange(online_, false)) return;
  std::shared_ptr<XMPPService> xmpp = front_.shell().xmppService();
  if (xmpp && xmpp->isUserLogout())
    say("signed out of the chat server");
  else
    say("chat server connection lost; signing in again when it answers");
}

void ScreenRun::registeredAgain() {
  if (!decided_ || !chat_) return;
  auto* sip = NgnEngine::getInstance()->getSipService();
  std::string user = sip ? sip->getZEVRIID().value_or("") : "";
  std::shared_ptr<XMPPService> xmpp = front_.shell().xmppService();
  if (!xmpp || user.empty()) return;
  std::string password = chatPassword(false);
  // The registrar refreshed the same sign-in: the chat follows by itself.
  if (user == user_ && password == password_used_ && !xmpp->isUserLogout()) return;
  // A sign-in again (after a Logout, another account, a verify code whose
  // token is this account's password now): the chat is this sign-in's. A
  // stream still up as the one before goes first; the service's next check
  // connects with what is stored here.
  if (xmpp->connected() || (user != user_ && !xmpp->isUserLogout())) xmpp->logout();
  user_ = user;
  password_used_ = password;
  online_ = false;
  refusalSaid_ = false;
  xmpp->login(chat_->host, chat_->port, user_, password);
}

std::string ScreenRun::chatPassword(bool first) const {
  // A later sign-in may be another account's (a Logout, a link): its own.
  return password_ && first ? *password_
                            : NgnEngine::getInstance()->getConfigurationService()->getStringWithKey(IDENTITY_PASSWORD);
}

void ScreenRun::chatFailed(const std::string& why) {
  if (decided_) {
    // Once signed in, a refusal of a later sign-in is said once; the chat
    // service keeps trying as for a lost connection.
    if (!std::exchange(refusalSaid_, true)) say("chat sign-in failed (%s)", why.c_str());
    return;
  }
  decided_ = true;
  refusalSaid_ = true;
  deadline_.cancel();
  say("chat sign-in failed (%s)", why.c_str());
  // The person at the window signed in: the screens stay, without chat.
  if (!password_) {
    show();
    return;
  }
  finish(5);
}

void ScreenRun::show() {
  front_.showMainWindow();
  // Drawn once the lists have had their first load: the contact list gathers
  // what arrives after sign-in for 1.5 s before it rebuilds.
  drawTimer_ = platform::RunLoop::main().postAfter(platform::seconds(kSettleSeconds), [this] {
    if (plan_.tabsFolder) {
      finish(writeTabPictures(front_, *plan_.tabsFolder));
      return;
    }
    std::filesystem::path png = plan_.picture.value_or(platform::paths::home() / "main-window.png");
    if (front_.writeScreen(png))
      say("main window drawn into %s", png.c_str());
    else
      say("could not draw the main window into %s", png.c_str());
  });
}

void ScreenRun::finish(int status) {
  if (*status_ == 0) *status_ = status;
  platform::RunLoop::main().stop();
}
