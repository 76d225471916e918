// The main job's sign-in, made as a user makes it on the login screen, and
// the registration lines a user cares about from then on. Registering,
// registering again after a loss and the pauses between attempts are the
// application delegate's (its registration control); this class only
// drives the login screen (or, in a window, leaves it to the user) and
// reports.
//
// Threads: main thread only (the registration notifications reach it there).
// Ownership: made by the run for its length; it observes the registration
// notifications from start() or watch() until stop() or its destruction.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

class NgnRegistrationEventArgs;
class ShellFront;

class SignInRun {
 public:
  // `registered` runs once, after the first successful registration, in a
  // turn of the main loop of its own.
  SignInRun(ShellFront& front, std::atomic<int>* status, std::function<void()> registered);
  ~SignInRun();
  SignInRun(const SignInRun&) = delete;
  SignInRun& operator=(const SignInRun&) = delete;

  // Makes `user`@`server` the current saved account, as the sign-in button
  // does, so the settings written next belong to it; returns the account's
  // profile (the name of its settings domain).
  static std::string chooseAccount(const std::string& user, const std::string& server);

  // Signs in with the current account's settings, then (once the registrar
  // answered, or a moment after the REGISTER went out) shows the login
  // screen filled with them, as after its sign-in button. False (and the reason printed) when no REGISTER went out.
  bool start();
  // How long the screens wait for the first registration event.
  static constexpr double kScreensWaitSeconds = 2;
  // Once the REGISTER is under way, how long the screens wait for the
  // registrar's answer: a near registrar answers first, and the screens
  // (and the fonts they load) then cost nothing before the answer.
  static constexpr double kAnswerWaitSeconds = 0.25;
  // How long a sign-in waits for the registrar's answer before the person
  // is told there is none yet, and how long the stack waits in all (its
  // transaction time-out, 64 times the 500 ms round trip it assumes).
  static constexpr double kNoAnswerSeconds = 4;
  static constexpr int kGiveUpSeconds = 32;
  // Runs once, in the screens' turn, just before they are made (the main
  // job starts loading the fonts there). Set before start().
  void beforeScreens(std::function<void()> hook) { beforeScreens_ = std::move(hook); }
  // The person at the window signs in on the login screen (already shown):
  // the registration is reported as after start(), but a refused first
  // sign-in leaves the screen up for another try instead of ending the run.
  void watch();
  // The run is ending: nothing more is reported and no attempt is pending.
  void stop();
  // For an observer of the registration events added before every other
  // (the main job adds one before the shell launches): while the screens
  // wait for the registrar's answer, prints the "registered" line as the
  // 200 is delivered, ahead of the other observers' work on it.
  void aheadOfOthers(const NgnRegistrationEventArgs& e);

 private:
  void observe();
  // The main window and the login screen, which start() holds back until
  // the registrar's first answer, handed the events held meanwhile.
  void showScreens();
  void onEvent(const NgnRegistrationEventArgs& e);
  // A REGISTER of the sign-in went out: when no answer came after
  // kNoAnswerSeconds, says where it went and that the client still waits.
  void waitForAnswer();
  void announceRegistered(const NgnRegistrationEventArgs& e);
  // After a failure before the first success: the login screen alerted
  // (the run ends with status 1, unless watching) or is trying its
  // fail-over server.
  void judgeSignIn(int code, const std::string& why);
  // After a failure once signed in: the delegate's next attempt, if any.
  void reportAttempt(const std::string& what, const std::string& why);

  ShellFront& front_;
  std::atomic<int>* status_;
  std::function<void()> registered_;
  std::function<void()> beforeScreens_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool signedIn_ = false;  // at least once
  bool up_ = false;        // until a failure ends it
  bool stopping_ = false;
  bool byUser_ = false;  // watch(): the fields are the user's
  bool screensPending_ = false;
  bool screensPosted_ = false;  // their turn is on the main loop
  bool okSaid_ = false;         // the held success's line is out already
  // The registration events taken while the screens were pending.
  std::vector<platform::Notification> held_;
  platform::DelayedHandle screensDeadline_;
  platform::DelayedHandle answerDeadline_;
  platform::DelayedHandle answerWait_;
  bool attemptAnnounced_ = false;  // the attempt under way has its line
};
