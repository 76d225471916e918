// What the shell's screen tests share: a SIP service that reports the state
// the test sets and records what the shell asks of it, and the main window
// brought up as after signing in.
// Threads: the test's main thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/IntroducViewController.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "platform/ui/TestHarness.h"

namespace shelltest {

// The SIP service as the shell sees it: a state, and the registrations and
// settings asked for. A registration marks itself asked by the user when
// `registersByUser` is set, as a real one the login screen starts does.
class ScriptedSipService : public NgnSipService {
 public:
  NgnConnectionState state = CONN_STATE_NONE;
  int registerCalls = 0;
  std::vector<std::pair<std::string, int>> configInts;
  bool registersByUser = false;

  NgnConnectionState getRegistrationState() const override { return state; }
  bool isRegistered() const override { return state == CONN_STATE_CONNECTED; }
  int registerIdentity() override {
    ++registerCalls;
    if (registersByUser) setRegisteredByUser(true);
    return 1;
  }
  bool configInt(const std::string& name, int value) override {
    configInts.emplace_back(name, value);
    return true;
  }
};

// The main window on top, as after signing in: the intro pages closed, the
// login window hidden, the start-up alerts gone.
inline void showMainScreen(app::iTulvexAppDelegate& shell, platform::ui::testing::UiHarness& ui) {
  if (auto intro = shell.introView()) intro->close();
  auto login = shell.loginViewController();
  if (login->isViewLoaded() && login->view()->window()) login->view()->window()->hide();
  for (auto* alert : ui.alerts()) alert->dismissWithClickedButtonIndex(0, false);
  shell.window()->makeKeyAndVisible();
  ui.settle();
}

}  // namespace shelltest
