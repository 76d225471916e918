#include "platform/ui/display/SdlNative.h"

#include <SDL.h>
#include <SDL_syswm.h>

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

}  // namespace platform::ui::sdlnative
