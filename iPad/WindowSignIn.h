// The window run without an account on the command line: the login screen
// waits for the person at the desktop, who types the user id and password
// and signs in; from then on the run goes on as a signed-in run (the
// registration reported, the main window brought to the front and drawn
// into its picture) until the window is closed or SIGINT/SIGTERM comes, and
// then unregisters. A refused sign-in leaves the login screen up with its
// alert for another try.
//
// Threads: main thread only (the main run loop bound to it).
#pragma once

#include <signal.h>

#include <optional>
#include <string>

#include "iPad/ScreenRun.h"

class ShellFront;
namespace platform::ui {
class SdlDisplay;
}

// Shows the login screen (with `server` in its server field when given) and
// runs until the window is closed or one of `signals` (blocked in every
// thread, SIGUSR1 among them) arrives, unregistering at the end. Once
// signed in it signs in to the `chat` server, when given, with the password
// typed. Returns the exit status (0: a clean run). The calls and messages
// are printed by an EventLines the caller made before the shell launched:
// a remembered password may sign in at the launch, and what the registrar
// kept arrives at once then.
int runWindowSignIn(ShellFront& front, platform::ui::SdlDisplay& display, const sigset_t& signals,
                    const std::optional<std::string>& server, const ScreenPlan& plan,
                    const std::optional<ChatAccount>& chat);
