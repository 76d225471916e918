// The front end the process entry point drives the screens through, in
// place of the tablet's window server: it installs the application shell as
// the application's delegate and launches it, brings the main window to the
// front once the user is signed in, and draws the screen into PNG files
// (the main window, or each tab in portrait and landscape).
//
// With nobody at the screen (a headless run) it gets past what waits for a
// person: the intro pages of a first start are leafed through and start-up
// alerts closed (and logged). In a window a person does that: the intro
// pages stay until "Got it" (the login screen follows them) and alerts stay
// until answered; only a sign-in given on the command line skips the intro
// pages, as the person asked to sign in at once.
//
// Threads: main thread only (the main run loop bound to it).
// Ownership: main() makes one and keeps it until the end of the run; it
// owns the shell, which goes before the engine.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class LoginViewController;
namespace app {
class iTulvexAppDelegate;
}

class ShellFront {
 public:
  ShellFront();
  ~ShellFront();
  ShellFront(const ShellFront&) = delete;
  ShellFront& operator=(const ShellFront&) = delete;

  app::iTulvexAppDelegate& shell() { return *shell_; }
  // A person at the window (see above); false until set.
  void setPersonAtScreen(bool person) { personAtScreen_ = person; }
  bool personAtScreen() const { return personAtScreen_; }

  // Launches the application (the shell's start routine runs, the engine
  // starts) and makes it active. With `holdWindow` the main window and the
  // first screen wait until a screen is asked for (showLogin, presentLogin,
  // showMainWindow): nothing is laid out meanwhile.
  void launch(bool holdWindow = false);
  // The login screen on top, as a user reaches it: the intro pages of a
  // first start leafed through, start-up notices closed. With a person at
  // the screen the intro pages stay, and the login screen (loaded, its
  // fields ready to fill) comes when the person closes them.
  std::shared_ptr<LoginViewController> showLogin();
  // The same, laid out, without running the main loop: for a caller inside
  // one of its turns, where running it would take later events re-entrantly.
  std::shared_ptr<LoginViewController> presentLogin();
  // Signed in: the intro pages and the login window go, the main window
  // is on top.
  void showMainWindow();
  // Draws every visible window into `png`; false (logged) when it could
  // not be written.
  bool writeScreen(const std::filesystem::path& png);
  // How long a tab may take to settle before its picture is drawn anyway.
  static constexpr double kTabSettleSeconds = 10;
  // One picture per tab of the main window, portrait then landscape
  // ("<position>-<title>-portrait.png" ...), in `folder` (made when
  // missing), each drawn once its tab has settled (its first load
  // finished). The paths written, in order; empty when the folder cannot be
  // made or a picture not written (the reason in `error`).
  std::vector<std::filesystem::path> writeTabs(const std::filesystem::path& folder, std::string* error);
  // Tells the shell the application ends.
  void terminate();

 private:
  void settle();
  // Settles, then waits (bounded) for the selected tab's progress overlay
  // to go.
  void settleTab();
  void closeNotices();
  std::unique_ptr<app::iTulvexAppDelegate> shell_;
  bool personAtScreen_ = false;
};
