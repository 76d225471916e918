#include "platform/ui/display/SdlNative.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <dlfcn.h>
#endif

namespace platform::ui::sdlnative {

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
  static const Queued queued = [] {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return x11 ? reinterpret_cast<Queued>(dlsym(x11, "XEventsQueued")) : nullptr;
  }();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!queued || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  queued(info.info.x11.display, QueuedAfterReading);
#else
  (void)window;
#endif
}

}  // namespace platform::ui::sdlnative
