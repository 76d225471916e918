// The SDL2 functions the desktop window calls (platform/ui/display), loaded
// when a window is opened instead of at process start: SDL and the ~50
// libraries it pulls in (PulseAudio, ALSA, X11, Wayland, D-Bus) are not
// needed by a headless run. Linked into the application only, as
// LazyCairo.cpp. Without the library a call answers as on failure (an error
// status, null, no event) and SDL_GetError says why.
//
// Threads: any.
#include <SDL.h>
#include <SDL_syswm.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kSdl = "libSDL2-2.0.so.0";
}  // namespace

#define LAZY_SDL(ret, name, params, args) LAZY_FUNCTION(kSdl, -1, ret, name, params, args)
#define LAZY_SDL_VOID(name, params, args) LAZY_FUNCTION(kSdl, 0, void, name, params, args)

extern "C" const char* SDL_GetError(void) {
  static const auto real = reinterpret_cast<decltype(&::SDL_GetError)>(::lazy::symbol(kSdl, "SDL_GetError"));
  return real ? real() : "the SDL2 library (libsdl2-2.0-0) is not installed";
}

LAZY_SDL(int, SDL_InitSubSystem, (Uint32 flags), (flags))
LAZY_SDL_VOID(SDL_QuitSubSystem, (Uint32 flags), (flags))
LAZY_FUNCTION(kSdl, SDL_FALSE, SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value))
LAZY_SDL(int, SDL_GetDisplayDPI, (int displayIndex, float* ddpi, float* hdpi, float* vdpi),
         (displayIndex, ddpi, hdpi, vdpi))
LAZY_SDL(int, SDL_GetDisplayUsableBounds, (int displayIndex, SDL_Rect* rect), (displayIndex, rect))

// Windows and their surfaces.
LAZY_FUNCTION(kSdl, 0, SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),
              (title, x, y, w, h, flags))
LAZY_SDL_VOID(SDL_DestroyWindow, (SDL_Window * window), (window))
LAZY_SDL_VOID(SDL_ShowWindow, (SDL_Window * window), (window))
LAZY_SDL_VOID(SDL_SetWindowSize, (SDL_Window * window, int w, int h), (window, w, h))
LAZY_SDL_VOID(SDL_SetWindowMinimumSize, (SDL_Window * window, int w, int h), (window, w, h))
LAZY_SDL_VOID(SDL_SetWindowPosition, (SDL_Window * window, int x, int y), (window, x, y))
LAZY_FUNCTION(kSdl, SDL_FALSE, SDL_bool, SDL_GetWindowWMInfo, (SDL_Window * window, SDL_SysWMinfo* info),
              (window, info))
LAZY_FUNCTION(kSdl, 0, SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * window), (window))
LAZY_SDL(int, SDL_UpdateWindowSurfaceRects, (SDL_Window * window, const SDL_Rect* rects, int numrects),
         (window, rects, numrects))
LAZY_FUNCTION(kSdl, 0, SDL_Surface*, SDL_CreateRGBSurfaceWithFormat,
              (Uint32 flags, int width, int height, int depth, Uint32 format), (flags, width, height, depth, format))
LAZY_SDL_VOID(SDL_FreeSurface, (SDL_Surface * surface), (surface))
LAZY_SDL(int, SDL_LockSurface, (SDL_Surface * surface), (surface))
LAZY_SDL_VOID(SDL_UnlockSurface, (SDL_Surface * surface), (surface))
LAZY_SDL(int, SDL_UpperBlit, (SDL_Surface * src, const SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect),
         (src, srcrect, dst, dstrect))
LAZY_SDL(int, SDL_FillRect, (SDL_Surface * dst, const SDL_Rect* rect, Uint32 color), (dst, rect, color))
LAZY_FUNCTION(kSdl, 0, Uint32, SDL_MapRGB, (const SDL_PixelFormat* format, Uint8 r, Uint8 g, Uint8 b),
              (format, r, g, b))

// Events, keyboard, mouse and clipboard.
LAZY_FUNCTION(kSdl, 0, int, SDL_PollEvent, (SDL_Event * event), (event))
LAZY_SDL_VOID(SDL_PumpEvents, (void), ())
LAZY_SDL_VOID(SDL_FlushEvents, (Uint32 minType, Uint32 maxType), (minType, maxType))
LAZY_SDL_VOID(SDL_StartTextInput, (void), ())
LAZY_SDL_VOID(SDL_StopTextInput, (void), ())
LAZY_FUNCTION(kSdl, SDL_FALSE, SDL_bool, SDL_IsTextInputActive, (void), ())
LAZY_FUNCTION(kSdl, 0, Uint32, SDL_GetMouseState, (int* x, int* y), (x, y))
LAZY_SDL(int, SDL_SetClipboardText, (const char* text), (text))
LAZY_FUNCTION(kSdl, 0, char*, SDL_GetClipboardText, (void), ())
LAZY_FUNCTION(kSdl, SDL_FALSE, SDL_bool, SDL_HasClipboardText, (void), ())
LAZY_SDL_VOID(SDL_free, (void* mem), (mem))

// The window's title, attention and state (the desktop host).
LAZY_SDL_VOID(SDL_SetWindowTitle, (SDL_Window * window, const char* title), (window, title))
LAZY_SDL(int, SDL_FlashWindow, (SDL_Window * window, SDL_FlashOperation operation), (window, operation))
LAZY_SDL_VOID(SDL_RaiseWindow, (SDL_Window * window), (window))
LAZY_SDL(int, SDL_SetWindowInputFocus, (SDL_Window * window), (window))
LAZY_SDL_VOID(SDL_RestoreWindow, (SDL_Window * window), (window))
LAZY_FUNCTION(kSdl, 0, Uint32, SDL_GetWindowFlags, (SDL_Window * window), (window))
