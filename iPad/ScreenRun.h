// What the main job does with the screen once the account is registered:
// the chat sign-in of --xmpp, then the main window brought to the front
// and drawn (--picture), or every tab drawn and the run ended
// (--screenshot).
//
// Threads: main thread only.
// Ownership: made by the run for its length; jobs and observers it leaves
// behind hold a weak token, so they do nothing once it is gone.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/RunLoop.h"

class NgnSipService;
class ShellFront;

// The chat server of --xmpp.
struct ChatAccount {
  std::string host;
  int port = 0;
  std::optional<std::string> ca;
};

// What to do with the screen once signed in.
struct ScreenPlan {
  std::optional<std::filesystem::path> tabsFolder;  // --screenshot
  std::optional<std::filesystem::path> picture;     // --picture
};

// How long the chat sign-in may take.
constexpr double kChatSignInSeconds = 20;
// How long the main window settles before its picture is drawn.
constexpr double kSettleSeconds = 2.5;

// Draws the tabs of --screenshot into `folder` and prints their paths; the
// exit status (0, or 5 when a picture could not be written).
int writeTabPictures(ShellFront& front, const std::filesystem::path& folder);

// Once registered: signs in to the chat server when --xmpp asks for it,
// then brings the main window to the front and draws it (or draws every tab
// and ends the run, for --screenshot). Afterwards it tells when the chat
// server's connection is lost and when it is signed in again (the chat
// service reconnects by itself; a registration as another user after a
// Logout signs in to the chat as that user). `status` is the run's exit status,
// set when the run ends here. Without a `password` the chat sign-in takes
// the one the login screen stored for the account (a window run, where the
// person typed it); there a failed chat sign-in is reported and the screens
// stay.
class ScreenRun {
 public:
  ScreenRun(ShellFront& front, std::optional<ChatAccount> chat, ScreenPlan plan, std::optional<std::string> password,
            std::atomic<int>* status);
  ~ScreenRun();
  ScreenRun(const ScreenRun&) = delete;
  ScreenRun& operator=(const ScreenRun&) = delete;

  // The registration is up; only the first call counts.
  void registered(NgnSipService* sip);
  // The run is ending: signs out of the chat server.
  void stop();

 private:
  void chatSignedIn();
  void chatFailed(const std::string& why);
  void chatLost();
  // A registration after the first: the chat follows the account.
  void registeredAgain();
  void show();
  void finish(int status);
  // The password the chat signs in with: --password's at the `first`
  // sign-in, else the one the sign-in stored for the account (a verify-code
  // sign-in's token).
  std::string chatPassword(bool first) const;

  ShellFront& front_;
  std::optional<ChatAccount> chat_;
  ScreenPlan plan_;
  std::optional<std::string> password_;
  std::atomic<int>* status_;
  std::string user_;
  std::string password_used_;
  // Who the chat server last signed in.
  std::string signedInAs_;
  // A refused chat sign-in was told (once per sign-in).
  bool refusalSaid_ = false;
  platform::DelayedHandle deadline_;
  platform::DelayedHandle drawTimer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool started_ = false;
  bool decided_ = false;
  bool signedIn_ = false;
  // The chat server's connection is up (after the first sign-in's decision).
  bool online_ = false;
};
