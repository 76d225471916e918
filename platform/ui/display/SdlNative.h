// The native side of an SDL window, kept apart because the windowing
// system's headers define macros (None, Bool, Status) that clash with ours.
// Main thread only.
#pragma once

struct SDL_Window;

namespace platform::ui::sdlnative {

// The descriptor of the display connection to watch for events (-1 when it
// cannot be had) and the native window id (X11; 0 elsewhere).
int connectionFd(SDL_Window* window, unsigned long* nativeWindow);

}  // namespace platform::ui::sdlnative
