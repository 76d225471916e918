#include "iPad/WindowSignIn.h"

#include <atomic>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/DisplayChoice.h"
#include "iPad/Say.h"
#include "iPad/ShellFront.h"
#include "iPad/SignInRun.h"
#include "iPad/UI/app/IntroducViewController.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "platform/RunLoop.h"

int runWindowSignIn(ShellFront& front, platform::ui::SdlDisplay& display, const sigset_t& signals,
                    const std::optional<std::string>& server, const ScreenPlan& plan,
                    const std::optional<ChatAccount>& chat) {
  std::atomic<int> status{0};
  NgnSipService* sip = NgnEngine::getInstance()->getSipService();
  // The chat sign-in takes the password the person typed on the login screen.
  ScreenRun screen(front, chat, plan, std::nullopt, &status);
  SignInRun signIn(front, &status, [&] { screen.registered(sip); });
  // Watching before the screen shows: its automatic sign-in (a remembered
  // password) may have registered by the time it has settled, or already at
  // the shell's launch, which showed it first; signed in, the screen is not
  // shown again (it would sign in once more).
  signIn.watch();
  if (sip->isRegistered()) {
    say("signed in by itself with the remembered password");
  } else {
    auto login = front.showLogin();
    if (server) login->domain->setText(*server);
    if (auto intro = front.shell().introView(); intro && intro->isShown())
      say("showing the introduction pages: the login screen follows their \"Got it\"");
    say("waiting for the sign-in on the login screen");
  }
  // The main thread may be waiting on the network (a screen's request):
  // the signal ends every exchange so that the loop can stop.
  app::runUntilClosed(display, signals, [] { NgnURLConnection::cancelAllAndRefuse(); });
  signIn.stop();
  screen.stop();
  // Closing the window is no sign-out: automatic sign-in stays as it was.
  sip->stopStackSynchronously();
  platform::RunLoop::main().runUntilIdle();  // the unregistration events
  return status.load();
}
