#include "iPad/DisplayChoice.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "iPad/Say.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ui/display/SdlDisplay.h"

namespace app {

std::optional<DisplayMode> takeDisplayOption(int& argc, char** argv) {
  std::optional<DisplayMode> forced;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0)
      forced = DisplayMode::Window;
    else if (std::strcmp(argv[i], "--headless") == 0)
      forced = DisplayMode::Headless;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return forced;
}

DisplayMode chooseDisplayMode(std::optional<DisplayMode> forced, const char* display, const char* waylandDisplay) {
  if (forced) return *forced;
  bool named = (display && *display) || (waylandDisplay && *waylandDisplay);
  return named ? DisplayMode::Window : DisplayMode::Headless;
}

DisplayMode chooseDisplayMode(std::optional<DisplayMode> forced) {
  return chooseDisplayMode(forced, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
}

std::unique_ptr<platform::ui::SdlDisplay> openDisplay(DisplayMode mode) {
  if (mode == DisplayMode::Headless) return nullptr;
  std::string why;
  platform::ui::SdlDisplay::Options options;
  // A program driving the window from outside (the journey tests) reads
  // what is on screen here.
  if (const char* list = std::getenv("ITULVEX_VIEW_LIST"); list && *list) options.viewList = list;
  auto display = platform::ui::SdlDisplay::open(options, &why);
  if (!display) {
    std::fprintf(stdout, "iTulvex: no window (%s); running headless\n", why.c_str());
  } else {
    std::fprintf(stdout, "iTulvex: window open (%g pixels a point)\n", display->scale());
    // A person at the desktop hears the calls: ALSA's default device, which
    // reaches PulseAudio or PipeWire where they run (unless chosen otherwise).
    setenv("ITULVEX_AUDIO", "alsa", 0);
    // And the desktop's camera when it has one (the test pattern otherwise).
    setenv("ITULVEX_CAMERA", "v4l2", 0);
  }
  std::fflush(stdout);
  return display;
}

std::string signalEnding(int signal, const siginfo_t& info) {
  const char* what = signal == SIGINT ? "interrupted" : signal == SIGTERM ? "terminated" : "stopped by a signal";
  std::string line = what;
  // Who sent it, when another process did: a start that ends its
  // predecessor must not be mistaken for the client ending by itself.
  if (info.si_code == SI_USER || info.si_code == SI_QUEUE)
    line += " (" + std::string(strsignal(signal)) + " from process " + std::to_string(info.si_pid) + ")";
  return line;
}

void runUntilClosed(platform::ui::SdlDisplay& display, const sigset_t& signals,
                    const std::function<void()>& onSignal) {
  platform::RunLoop& loop = platform::RunLoop::main();
  // Every end of the run says what ended it: a client that goes away by
  // itself is otherwise a puzzle.
  display.setOnClose([&loop] {
    say("the window was closed; the client ends");
    loop.stop();
  });
  std::atomic<bool> interrupted{false};
  std::thread waiter([&] {
    siginfo_t info{};
    int signal = sigwaitinfo(&signals, &info);
    while (signal < 0 && errno == EINTR) signal = sigwaitinfo(&signals, &info);
    if (signal == SIGUSR1) return;  // released below: the window was closed
    interrupted = true;
    if (onSignal) onSignal();
    say("%s; the client ends", signalEnding(signal, info).c_str());
    loop.post([&loop] { loop.stop(); });
  });
  loop.run();
  // SIGUSR1 is among `signals`: it only wakes the waiter.
  if (!interrupted) pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
}

}  // namespace app
