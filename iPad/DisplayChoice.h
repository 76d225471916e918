// Where the client shows its screens: in a desktop window when a display is
// there (DISPLAY or WAYLAND_DISPLAY), headless otherwise; --window and
// --headless decide instead. Main thread only.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/display/SdlDisplay.h"

namespace app {

enum class DisplayMode { Headless, Window };

// Takes --window and --headless out of the arguments (the last one given
// wins), so the rest parse as before; nullopt when neither was given.
std::optional<DisplayMode> takeDisplayOption(int& argc, char** argv);

// The forced mode, else a window when the environment names a display.
DisplayMode chooseDisplayMode(std::optional<DisplayMode> forced, const char* display, const char* waylandDisplay);
// The same, read from this process's environment.
DisplayMode chooseDisplayMode(std::optional<DisplayMode> forced);

// Opens the window for a Window run: it shows the screen layer's windows and
// takes the user's input on the main run loop from now on; sounds go to the
// desktop's audio and pictures come from its camera when it has one
// (ITULVEX_AUDIO=alsa, ITULVEX_CAMERA=v4l2, unless already set); with
// ITULVEX_VIEW_LIST=FILE it writes what the window shows into FILE after
// each frame (platform/ui/display/ViewList.h). Call it before the
// engine starts. Null for a
// Headless run, or (with a line saying why) when no window could be opened:
// the run goes on headless.
std::unique_ptr<platform::ui::SdlDisplay> openDisplay(DisplayMode mode);

// What ended the run when `signal` did: what it was and, when another
// process sent it, which ("terminated (Terminated from process 812)").
std::string signalEnding(int signal, const siginfo_t& info);

// Runs the main loop until the window is closed or one of `signals` (blocked
// in every thread, SIGUSR1 among them) arrives; `onSignal` runs on the
// signal's own thread as it arrives, when the main thread may be busy.
void runUntilClosed(platform::ui::SdlDisplay& display, const sigset_t& signals,
                    const std::function<void()>& onSignal = {});

}  // namespace app
