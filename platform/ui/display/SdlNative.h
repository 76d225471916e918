// The native side of an SDL window, kept apart because the windowing
// system's headers define macros (None, Bool, Status) that clash with ours.
// Main thread only.
#pragma once

struct SDL_Window;

namespace platform::ui::sdlnative {

// The descriptor of the display connection to watch for events (-1 when it
// cannot be had) and the native window id (X11; 0 elsewhere).
int connectionFd(SDL_Window* window, unsigned long* nativeWindow);

// Moves the events the display connection has already read off its socket
// (while a large frame was being written to a slow server, say) into the
// queue SDL takes events from. SDL looks at the socket and at that queue
// only: events left in the connection's own buffer would wait, unseen,
// until the server sent something more. Nothing on other systems.
void takeBufferedEvents(SDL_Window* window);

// Keeps errors about this window, once another program destroyed it, from
// ending the process (the X library's own handler exits): they mark it lost
// instead. Other errors go to the handler that was there before.
void watchForLoss(SDL_Window* window);

// Whether the window was destroyed from outside since watchForLoss.
bool windowLost();

}  // namespace platform::ui::sdlnative
