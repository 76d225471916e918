#include "iPad/SignInRun.h"

#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/sip/NgnRegistrationSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/Say.h"
#include "iPad/ShellFront.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/BackRegisterDelay.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ReadyMade.h"

namespace {

// "200 OK", or the phrase alone for the stack's own codes (9xx: no answer).
std::string reason(int code, const std::string& phrase) {
  if (code <= 0 || code >= 700) return phrase.empty() ? "no answer" : phrase;
  return std::to_string(code) + " " + phrase;
}

// A final answer that says the credentials are wrong: asking again cannot help.
bool credentialsRefused(int code) { return code == 401 || code == 403 || code == 407; }

// The end of a registration as a person may read it. The stack stopping
// with the registration not ended reports a 200 without a phrase: no
// registrar said it.
std::string unregisteredLine(int code, const std::string& phrase, bool wasUp) {
  if (code >= 200 && code < 300 && !phrase.empty()) return "unregistered (" + reason(code, phrase) + ")";
  if ((code >= 200 && code < 300) || code <= 0) {
    return wasUp ? "signed out without the registrar's answer: it keeps the registration until it expires"
                 : "stopped before the registrar answered: there was no registration to end";
  }
  return "unregistering failed (" + reason(code, phrase) + "): the registrar keeps the registration until it expires";
}

// "127.0.0.1:5060 over UDP" for the stack the SIP service registers with.
std::optional<std::string> registrarAddress() {
  auto stack = NgnEngine::getInstance()->getSipService()->getSipStack();
  auto proxy = stack ? stack->proxy() : std::nullopt;
  if (!proxy || proxy->host.empty()) return std::nullopt;
  std::string transport = proxy->transport.empty() ? std::string("UDP") : proxy->transport;
  for (char& c : transport) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return proxy->host + ":" + std::to_string(proxy->port) + " over " + transport;
}

// An alert's text on one line: its reason after ": " ("Transport error\r\n\r\n
// Connection refused" reads "Transport error: Connection refused").
std::string oneLine(std::string text) {
  for (size_t at; (at = text.find("\r\n\r\n")) != std::string::npos;) text.replace(at, 4, ": ");
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

// The newest alert on screen, or "".
std::string alertText() {
  auto alerts = platform::ui::AlertView::visibleAlerts();
  if (alerts.empty()) return {};
  auto* alert = alerts.back();
  return oneLine(alert->message().empty() ? alert->title() : alert->message());
}

}  // namespace

SignInRun::SignInRun(ShellFront& front, std::atomic<int>* status, std::function<void()> registered)
    : front_(front), status_(status), registered_(std::move(registered)) {
  // What the login screen told the person when no registration began (a
  // server name without an address, a refused verify code).
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kLoginScreenFailedNotification, [this](const platform::Notification& n) {
        if (stopping_) return;
        say("sign-in failed (%s)", oneLine(n.userInfo["message"].asString()).c_str());
      });
}

SignInRun::~SignInRun() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

std::string SignInRun::chooseAccount(const std::string& user, const std::string& server) {
  NgnEngine* engine = NgnEngine::getInstance();
  std::string profile = user + "@" + server;
  engine->getProfileService()->addProfile(profile);
  engine->setProfile(profile);
  return profile;
}

bool SignInRun::start() {
  observe();
  // The screen's road for a saved account (its sign-in button would put a 0
  // before a user id that lacks one, and the registrar's accounts here are
  // plain names): the stack stopped, then the delegate registers from the
  // stored settings. It runs before any screen is shown: laying the screens
  // out loads the fonts, and the REGISTER need not wait for that.
  NgnEngine::getInstance()->getSipService()->stopStackSynchronously();
  if (!front_.shell().queryConfigurationAndRegister()) {
    std::string why = alertText();
    say("sign-in not started (%s)", why.empty() ? "the REGISTER could not be sent" : why.c_str());
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    return false;
  }
  // The screens come with the registrar's first answer (see observe()), or
  // after a moment should no registration event come.
  screensPending_ = true;
  std::weak_ptr<int> alive = alive_;
  screensDeadline_ = platform::RunLoop::main().postAfter(platform::seconds(kScreensWaitSeconds), [this, alive] {
    if (alive.lock()) showScreens();
  });
  return true;
}

void SignInRun::showScreens() {
  if (!screensPending_) return;
  screensPending_ = false;
  screensDeadline_.cancel();
  answerDeadline_.cancel();
  if (stopping_) return;
  if (beforeScreens_) std::exchange(beforeScreens_, nullptr)();
  // In a turn of the main loop of its own and without running the loop
  // itself: the events that came meanwhile wait in `held_`, in order.
  auto login = front_.presentLogin();
  NgnConfigurationService* config = NgnEngine::getInstance()->getConfigurationService();
  // The fields show the account being signed in, as typed.
  login->userName->setText(config->getStringWithKey(IDENTITY_IMPI));
  login->password->setText(config->getStringWithKey(IDENTITY_PASSWORD));
  login->domain->setText(config->getStringWithKey(NETWORK_SERVER));
  login->setCurrentServer(config->getStringWithKey(NETWORK_SERVER));
  // The screen was not there to see the events so far: it is handed the
  // newest ("Login...", the controls off; or how the attempt ended). From
  // now on its own observer takes each event, before this run's.
  std::vector<platform::Notification> held = std::move(held_);
  held_.clear();
  if (!held.empty()) login->onRegistrationEvent(held.back());
  platform::NotificationCenter::defaultCenter().removeObserver(this, kNgnRegistrationEventArgs_Name);
  observe();
  // Then this run's own reading of them, as if taken one by one.
  std::weak_ptr<int> alive = alive_;
  for (const platform::Notification& n : held) {
    if (!alive.lock() || stopping_) return;
    if (auto args = n.objectAs<NgnRegistrationEventArgs>()) onEvent(*args);
  }
}

void SignInRun::watch() {
  byUser_ = true;
  observe();
  // A remembered password signs in as the login screen first shows, which
  // the shell does at its launch, before this run watched: a registration
  // already up counts as this run's sign-in.
  NgnSipService* sip = NgnEngine::getInstance()->getSipService();
  auto reg = sip ? sip->sipRegSession() : nullptr;
  // (Its line reads as the event's did: the phrase alone.)
  if (sip && sip->isRegistered() && reg)
    onEvent(NgnRegistrationEventArgs(reg->getId(), REGISTRATION_OK, 0, reg->lastSipPhrase().value_or("OK")));
}

void SignInRun::observe() {
  // After the login screen's own observer, which takes each event first
  // (its overlay and alert are settled when this one looks at them).
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
    if (screensPending_) {
      // No screen is made inside an event's delivery: the screens (and this
      // run's reading of the event) take a turn of the main loop of their
      // own, after the other observers had the event. While the REGISTER is
      // merely under way they wait a moment for the answer.
      bool first = held_.empty();
      held_.push_back(n);
      std::weak_ptr<int> alive = alive_;
      auto args = n.objectAs<NgnRegistrationEventArgs>();
      if (args && args->eventType() == REGISTRATION_INPROGRESS) {
        if (first)
          answerDeadline_ = platform::RunLoop::main().postAfter(platform::seconds(kAnswerWaitSeconds),
                                                                [this, alive] {
                                                                  if (alive.lock()) showScreens();
                                                                });
        return;
      }
      if (screensPosted_) return;
      // The line is out already when an observer ahead of all had it.
      if (args) aheadOfOthers(*args);
      screensPosted_ = true;
      answerDeadline_.cancel();
      platform::RunLoop::main().post([this, alive] {
        if (alive.lock()) showScreens();
      });
      return;
    }
    if (auto args = n.objectAs<NgnRegistrationEventArgs>()) onEvent(*args);
  });
}

void SignInRun::stop() {
  stopping_ = true;
  screensPending_ = false;
  held_.clear();
  screensDeadline_.cancel();
  answerDeadline_.cancel();
  platform::NotificationCenter::defaultCenter().removeObserver(this, kNgnRegistrationEventArgs_Name);
  // Unregistering must not race a re-registration the delegate planned.
  app::iTulvexAppDelegate& shell = front_.shell();
  if (shell.timerBackRegister) {
    shell.timerBackRegister->invalidate();
    shell.timerBackRegister.reset();
  }
  answerWait_.cancel();
  // The unregistration's own line still counts.
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnRegistrationEventArgs_Name, [wasUp = up_](const platform::Notification& n) {
        auto args = n.objectAs<NgnRegistrationEventArgs>();
        if (args && args->eventType() == UNREGISTRATION_OK)
          say("%s", unregisteredLine(args->sipCode(), args->sipPhrase(), wasUp).c_str());
      });
}

void SignInRun::aheadOfOthers(const NgnRegistrationEventArgs& e) {
  // Once: the held event skips its line when the screens read it.
  if (!screensPending_ || screensPosted_ || okSaid_ || e.eventType() != REGISTRATION_OK) return;
  announceRegistered(e);
  okSaid_ = true;
}

void SignInRun::announceRegistered(const NgnRegistrationEventArgs& e) {
  say("%s (%s)", signedIn_ ? "registered again" : "registered", reason(e.sipCode(), e.sipPhrase()).c_str());
}

void SignInRun::onEvent(const NgnRegistrationEventArgs& e) {
  int code = e.sipCode();
  std::string why = reason(code, e.sipPhrase());
  if (e.eventType() != REGISTRATION_INPROGRESS) {
    answerWait_.cancel();
    attemptAnnounced_ = false;
  }
  switch (e.eventType()) {
    case REGISTRATION_INPROGRESS:
      if (!signedIn_) waitForAnswer();
      return;
    case REGISTRATION_OK: {
      if (!std::exchange(okSaid_, false)) announceRegistered(e);
      bool first = !signedIn_;
      signedIn_ = up_ = true;
      if (!first || !registered_) return;
      // What follows the sign-in lays screens out and runs the main loop: a
      // turn of its own, not inside this event's delivery.
      std::weak_ptr<int> alive = alive_;
      platform::RunLoop::main().post([this, alive] {
        if (alive.lock() && !stopping_) registered_();
      });
      return;
    }
    case REGISTRATION_NOK: {
      if (stopping_) return;
      // The delegate and the login screen take the event first.
      std::weak_ptr<int> alive = alive_;
      std::string what = up_ ? "registration lost" : "registration failed";
      up_ = false;
      platform::RunLoop::main().post([this, alive, code, why, what] {
        if (!alive.lock() || stopping_) return;
        if (signedIn_)
          reportAttempt(what, why);
        else
          judgeSignIn(code, why);
      });
      return;
    }
    case UNREGISTRATION_OK:
      say("%s", unregisteredLine(code, e.sipPhrase(), std::exchange(up_, false)).c_str());
      return;
    case REGISTRATION_REPLACED:
      say("registered elsewhere with the same account (%s); signed out", why.c_str());
      return;
    default:
      platform::log::linef("iTulvex: registration event %d (%d %s)", e.eventType(), code, e.sipPhrase().c_str());
      return;
  }
}

void SignInRun::waitForAnswer() {
  // Once for an attempt: a server that does not answer takes the stack's
  // whole time-out (32 s) to be given up on, and the person is told so.
  if (std::exchange(attemptAnnounced_, true)) return;
  std::optional<std::string> where = registrarAddress();
  if (!where) return;
  std::weak_ptr<int> alive = alive_;
  answerWait_ = platform::RunLoop::main().postAfter(platform::seconds(kNoAnswerSeconds), [this, alive, where] {
    if (!alive.lock() || stopping_) return;
    say("registering at %s: no answer yet; still waiting (a server that never answers is given up on after %d s)",
        where->c_str(), kGiveUpSeconds);
  });
}

void SignInRun::judgeSignIn(int code, const std::string& why) {
  auto login = front_.shell().loginViewController();
  bool alerted = login->failAlert && login->failAlert->isVisible();
  if (!alerted) {
    say("registration failed (%s); trying the fail-over server", why.c_str());
    return;
  }
  if (credentialsRefused(code))
    say("registration refused (%s): wrong user or password", why.c_str());
  else
    say("sign-in failed (%s): %s", why.c_str(), alertText().c_str());
  if (byUser_) return;  // the alert is the user's to read; the screen stays for another try
  if (*status_ == 0) *status_ = 1;
  platform::RunLoop::main().stop();
}

void SignInRun::reportAttempt(const std::string& what, const std::string& why) {
  app::iTulvexAppDelegate& shell = front_.shell();
  if (shell.timerBackRegister && shell.timerBackRegister->isValid()) {
    say("%s (%s); registering again in %d s", what.c_str(), why.c_str(),
        app::backRegisterDelaySeconds(shell.m_nBackRetryCount));
  } else {
    say("%s (%s)", what.c_str(), why.c_str());
  }
}
