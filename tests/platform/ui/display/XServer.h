// A private X server (Xvfb) for one test process, on the display number it
// picks itself (-displayfd), with xdotool to drive it as a user would and
// XGetImage to read a window's pixels. Skips (empty `start`) when Xvfb is
// not installed. The server ends with the object, or with the test process.
// Test thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace displaytest {

struct Pixels {
  int width = 0, height = 0;
  std::vector<unsigned> rgb;  // 0xRRGGBB a pixel, row by row
  unsigned at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

class XServer {
 public:
  // Null with `why` when Xvfb is missing or does not start within 10 s.
  static std::unique_ptr<XServer> start(std::string* why);
  ~XServer();

  // ":N"; also put in DISPLAY by start, so SDL opens its windows here.
  const std::string& display() const { return display_; }
  // Runs xdotool with `args` on this server (whatever DISPLAY the test
  // process holds: a test may run several servers); false when it fails
  // or takes over 10 s.
  bool xdotool(const std::vector<std::string>& args);
  static bool haveXdotool();
  // Puts the key symbol (an X keysym name, "eacute") on a free key, as a
  // keyboard layout with that key would; xdotool then types it with that
  // key instead of remapping one for an instant (which a client reading its
  // events later misses). False when no key is free.
  bool addKey(const std::string& keysym);
  // Gives the keyboard focus to the root window, as a click on another
  // program's window takes it: the client's window loses it. False on
  // failure.
  bool focusRoot();
  // The window's pixels as the X server holds them; empty on failure.
  Pixels windowPixels(unsigned long window, int width, int height);
  // A top-level window titled `title` (or "`title` (N)", a count after the
  // name) that is mapped (shown), and its size; 0 while there is none.
  unsigned long findWindow(const std::string& title, int* width, int* height);
  // The window's title, and whether it asks for attention (the urgency
  // hint); mapped or not.
  std::string title(unsigned long window);
  bool urgent(unsigned long window);
  // The screen's root window (focus given to it is given to no window).
  unsigned long rootWindow();

 private:
  XServer() = default;
  int pid_ = -1;
  std::string display_;
};

}  // namespace displaytest
