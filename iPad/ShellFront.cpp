/*
 * Drives the app's screens from outside: it owns the app delegate, starts the application,
 * switches between login screen and main window, and saves what is on screen as PNG files. The
 * application gets only a raw pointer to the delegate, so construction registers it and
 * destruction takes it back. Screen changes are followed by a settle, which runs the main loop
 * until idle and lays out the visible windows, so that a picture shows finished content. Notices
 * are closed on the way to a screen unless a person is there to answer them.
 */
#include "iPad/ShellFront.h"

#include <cctype>
#include <system_error>

#include "iPad/UI/app/IntroducViewController.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/Renderer.h"

namespace {

using platform::ui::Application;
using platform::ui::Orientation;

// "Push to Talk" -> "push-to-talk": a file-name part.
std::string fileNamePart(const std::string& title) {
  std::string out;
  for (char c : title) {
    unsigned char u = static_cast<unsigned char>(c);
    // Uses the unsigned copy because std::isalnum is undefined for negative char values. A run of
    // other characters gives one dash and none at the front: " A & B!" becomes "a-b".
    if (std::isalnum(u))
      out += static_cast<char>(std::tolower(u));
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "tab" : out;
}

}  // namespace

ShellFront::ShellFront() : shell_(std::make_unique<app::iTulvexAppDelegate>()) {
  // The package manager updates this program: no download page to offer.
  shell_->checkVersionOnActivation = false;
  Application::shared().setDelegate(shell_.get());
}

ShellFront::~ShellFront() {
  // Clears the delegate only while it is still this shell, so one set since then stays in place.
  if (Application::shared().delegate() == shell_.get()) Application::shared().setDelegate(nullptr);
}

void ShellFront::launch(bool holdWindow) {
  shell_->holdMainWindow = holdWindow;
  Application::shared().launch();
  settle();
}

void ShellFront::settle() {
  // Queued jobs run before the layout, since they may change the views that are laid out next.
  platform::RunLoop::main().runUntilIdle();
  for (platform::ui::Window* w : platform::ui::visibleWindows()) w->layoutIfNeeded();
}

void ShellFront::settleTab() {
  // The first settle lets the tab start its load; without it the wait could end at once, before
  // the overlay is up. The second lays out what arrived meanwhile. The wait is bounded, so a slow
  // answer does not hold up the pictures for good.
  settle();
  // A tab's first load shows its progress overlay ("Loading...") until the
  // operator's answer is in, and a result for a moment after it.
  platform::RunLoop::main().runUntil([] { return !platform::ui::ProgressOverlay::isVisible(); },
                                     platform::seconds(kTabSettleSeconds));
  settle();
}

void ShellFront::closeNotices() {
  // A person reads and answers them.
  if (personAtScreen_) return;
  // Start-up notices (push not permitted on this machine) are logged.
  for (auto* alert : platform::ui::AlertView::visibleAlerts()) {
    platform::log::linef("iTulvex: alert \"%s\" closed", alert->message().c_str());
    alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
  }
}

std::shared_ptr<LoginViewController> ShellFront::showLogin() {
  app::iTulvexAppDelegate& shell = *shell_;
  if (auto intro = shell.introView(); personAtScreen_ && intro && intro->isShown()) {
    // The intro pages' completion shows the login screen.
    auto login = shell.loginViewController();
    login->view();
    settle();
    return login;
  }
  auto login = presentLogin();
  settle();
  return login;
}

// Lays out the windows but does not run the main loop, unlike showLogin(), which settles
// afterwards.
std::shared_ptr<LoginViewController> ShellFront::presentLogin() {
  app::iTulvexAppDelegate& shell = *shell_;
  shell.releaseMainWindow();
  // Closing the intro pages brings the login screen, as at every start.
  if (auto intro = shell.introView(); intro && intro->isShown()) intro->close();
  closeNotices();
  auto login = shell.loginViewController();
  // Shown before the main window came (a registration failure while it was
  // held back): on top again.
  if (login->isShown())
    login->loginWindow()->makeKeyAndVisible();
  else
    login->show();
  for (platform::ui::Window* w : platform::ui::visibleWindows()) w->layoutIfNeeded();
  return login;
}

void ShellFront::showMainWindow() {
  app::iTulvexAppDelegate& shell = *shell_;
  shell.releaseMainWindow();
  if (auto intro = shell.introView(); intro && intro->isShown()) intro->close();
  auto login = shell.loginViewController();
  // Checks isViewLoaded() first, so a login view that was never needed is not built just to be
  // hidden.
  if (login->isViewLoaded() && login->view()->window()) login->view()->window()->hide();
  closeNotices();
  if (shell.window()) shell.window()->makeKeyAndVisible();
  settle();
}

bool ShellFront::writeScreen(const std::filesystem::path& png) {
  settle();
  auto picture = platform::ui::snapshotScreen();
  return picture && platform::ui::writePng(*picture, png);
}

// Stops at the first failure and returns an empty list, though pictures written before it stay in
// the folder.
std::vector<std::filesystem::path> ShellFront::writeTabs(const std::filesystem::path& folder, std::string* error) {
  std::vector<std::filesystem::path> written;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (error) *error = "cannot make " + folder.string() + ": " + ec.message();
    return {};
  }
  auto tabs = shell_->tabBarController();
  if (!tabs) {
    if (error) *error = "the main window has no tabs";
    return {};
  }
  Application& app = Application::shared();
  Orientation before = app.statusBarOrientation();
  int selected = tabs->selectedIndex();
  const std::pair<Orientation, const char*> orientations[] = {{Orientation::Portrait, "portrait"},
                                                              {Orientation::LandscapeLeft, "landscape"}};
  for (size_t i = 0; i < tabs->viewControllers().size(); ++i) {
    tabs->setSelectedIndex(static_cast<int>(i));
    settleTab();
    // The index keeps tabs with equal titles apart: tab 0 titled "Push to Talk" gives
    // "0-push-to-talk-portrait.png" and "0-push-to-talk-landscape.png".
    std::string name = std::to_string(i) + "-" + fileNamePart(tabs->viewControllers()[i]->tabBarItem().title);
    for (const auto& [orientation, label] : orientations) {
      app.setDeviceOrientation(static_cast<int>(orientation));
      std::filesystem::path png = folder / (name + "-" + label + ".png");
      // writeScreen() settles first, which applies the new orientation's layout before the
      // snapshot.
      if (!writeScreen(png)) {
        if (error) *error = "cannot write " + png.string();
        return {};
      }
      written.push_back(png);
    }
  }
  app.setDeviceOrientation(static_cast<int>(before));
  tabs->setSelectedIndex(selected);
  settle();
  return written;
}

void ShellFront::terminate() { Application::shared().terminate(); }
