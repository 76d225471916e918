// The screen layer shown in a desktop window (SDL2), in place of the
// tablet's own screen. The window shows the picture the renderer draws (the
// one PNG snapshots come from) at the screen's size in points times the
// display's scale factor, redrawing only what the views marked as changed
// and nothing while nothing changes (at most 60 frames a second). Mouse,
// wheel and keyboard become the touches, scrolls and typing the tablet
// would deliver; Ctrl+R or a window of the other shape turns the device
// (SdlInput.h lists the keys).
//
// Input, drawing and the window's events all run on the main run loop: a
// helper thread only watches the display connection and posts a job when
// it has something, so an idle window costs no wake-ups.
//
// Threads: open, the destructor and every accessor on the main thread (the
// thread of RunLoop::main()). Ownership: the caller owns the one display and
// must destroy it before the views' windows and the main loop go away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class SdlDisplay {
 public:
  struct Options {
    std::string title = "iTulvex";
    // Pixels a point; 0 takes the display's scale factor (DPI / 96, and
    // smaller when the screen cannot hold the window).
    double scale = 0;
    // When set, the window's contents as text (ViewList.h) are written
    // here after each frame, for programs that drive the window from outside.
    std::string viewList = {};
  };

  // What the display has done, for tests and the benchmark.
  struct Stats {
    uint64_t frames = 0;     // frames drawn (each one or more rectangles)
    double pointsDrawn = 0;  // area redrawn in all frames, in square points
    double lastFrameMs = 0;  // time spent drawing the last frame
    uint64_t eventsHandled = 0;
  };

  // Opens the window and starts drawing the visible windows of the screen
  // layer. Null, with the reason in `error` (and a log line), when no
  // display could be opened.
  static std::unique_ptr<SdlDisplay> open(const Options& options, std::string* error = nullptr);
  ~SdlDisplay();
  SdlDisplay(const SdlDisplay&) = delete;
  SdlDisplay& operator=(const SdlDisplay&) = delete;

  // Called when the user closes the window; by default stops the main loop.
  void setOnClose(std::function<void()> onClose);

  // The window's state is the application's: hidden or minimised, it is in
  // the background; shown again, back in the foreground; without the
  // keyboard's focus, inactive; with it, active (Application's lifecycle,
  // once the application has launched).

  void setTitle(const std::string& title);
  // Asks the desktop to draw the person's eye to the window (the urgency
  // hint) until it has the focus; nothing while it has it.
  void demandAttention();
  // Shows the window again if hidden or minimised and raises it.
  void bringToFront();

  const Stats& stats() const;
  // The picture's pixels a point, and where the picture sits in the window
  // (window pixels).
  double scale() const;
  Point pictureOrigin() const;
  // The native window: the X11 window id (0 on other systems).
  unsigned long nativeWindow() const;

  // Draws what is marked now instead of at the next frame (tests).
  void drawNow();

 private:
  struct Impl;
  explicit SdlDisplay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui
