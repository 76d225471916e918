#include "platform/ui/display/SdlNative.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <dlfcn.h>

#include <algorithm>
#include <vector>
#endif

namespace platform::ui::sdlnative {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// Read and written on the main thread only: the X library calls the
// handler on the thread that talks to the display.
using ErrorHandler = int (*)(Display*, XErrorEvent*);
ErrorHandler gPreviousHandler = nullptr;
unsigned long gWatchedWindow = 0;
bool gWindowLost = false;
// Windows lost earlier: their teardown may still raise errors.
std::vector<unsigned long> gLostWindows;

int onXError(Display* display, XErrorEvent* error) {
  const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (gone && gWatchedWindow != 0 && error->resourceid == gWatchedWindow) {
    if (!gWindowLost) gLostWindows.push_back(gWatchedWindow);
    gWindowLost = true;
    return 0;
  }
  if (gone && std::find(gLostWindows.begin(), gLostWindows.end(), error->resourceid) != gLostWindows.end())
    return 0;
  return gPreviousHandler ? gPreviousHandler(display, error) : 0;
}

// The window's X11 side: false when SDL runs on another system.
bool x11Info(SDL_Window* window, SDL_SysWMinfo* info) {
  SDL_VERSION(&info->version);
  return SDL_GetWindowWMInfo(window, info) && info->subsystem == SDL_SYSWM_X11;
}

template <typename F>
F x11Function(const char* name) {
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  return x11 ? reinterpret_cast<F>(dlsym(x11, name)) : nullptr;
}
#endif

}  // namespace

int connectionFd(SDL_Window* window, unsigned long* nativeWindow) {
  *nativeWindow = 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    *nativeWindow = info.info.x11.window;
    return ConnectionNumber(info.info.x11.display);
  }
#endif
  return -1;
}

void takeBufferedEvents(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  // Looked up in the X library SDL has loaded: the program does not link it,
  // so a run without a window never loads it.
  using Queued = decltype(&XEventsQueued);
  static const Queued queued = x11Function<Queued>("XEventsQueued");
  SDL_SysWMinfo info;
  if (!queued || !x11Info(window, &info)) return;
  queued(info.info.x11.display, QueuedAfterReading);
#else
  (void)window;
#endif
}

void watchForLoss(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  using SetHandler = decltype(&XSetErrorHandler);
  static const SetHandler setHandler = x11Function<SetHandler>("XSetErrorHandler");
  SDL_SysWMinfo info;
  if (!setHandler || !x11Info(window, &info)) return;
  gWatchedWindow = info.info.x11.window;
  gWindowLost = false;
  // Installed once and kept: the window's own teardown after its loss
  // raises the same errors.
  static const bool installed = [] {
    gPreviousHandler = setHandler(onXError);
    return true;
  }();
  (void)installed;
#else
  (void)window;
#endif
}

bool windowLost() {
#if defined(SDL_VIDEO_DRIVER_X11)
  return gWindowLost;
#else
  return false;
#endif
}

}  // namespace platform::ui::sdlnative
