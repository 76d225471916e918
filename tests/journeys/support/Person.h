// A person at their own client: a private X server (Xvfb) with the real
// program in its window, driven as a person drives it, through the window
// system (xdotool's pointer and keys). Where a control is comes from the
// list of what the window shows (Screen.h); what happened comes from the
// window, the program's output and the pictures taken at each step.
//
// A step that cannot be done (a control that never shows, a line the
// program never prints) throws Stop with what the window showed, after
// taking a picture of it, so a journey reads as the list of its steps.
// Test thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/journeys/support/Screen.h"
#include "tests/platform/ui/display/XServer.h"

namespace journey {

using namespace std::chrono_literals;

class Peers;

// A journey step that could not be done.
class Stop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a journey's pictures go, numbered in the order they are taken.
class Album {
 public:
  explicit Album(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }
  // "03-bob-chat-opened.png" in the folder.
  std::string next(const std::string& who, const std::string& step);

 private:
  std::string folder_;
  int count_ = 0;
};

class Person {
 public:
  struct Options {
    // The service user ("bob" or "0102") signed in at start; empty: the
    // client waits at its login screen.
    std::string user;
    // A home folder to use again (a restart); empty: a new one.
    std::string home;
    std::vector<std::string> extraArgs;
    // "NAME=VALUE" entries the client gets instead of the defaults below
    // (a test's own session bus, a camera filming a file).
    std::vector<std::string> environment;
    // Another program in the window instead of the client (a test's own
    // screens), started with extraArgs alone; it is up once its output
    // holds `ready`.
    std::string program;
    std::string ready;
  };

  // Starts the person's X server and client and waits for the main window
  // (signed in) or the login screen. Throws Stop when either fails.
  Person(std::string name, const Peers& peers, Album& album, const std::string& workFolder, Options options);
  // The same for Options::program, which needs no peers.
  Person(std::string name, Album& album, const std::string& workFolder, Options options);
  ~Person();

  const std::string& name() const { return name_; }
  const std::string& home() const { return home_; }
  // The client's process id (-1 before its start and after it ended).
  int pid() const { return pid_; }
  // Whether the client is still running (false once it ended by itself;
  // its exit status is then in exitStatus()).
  bool running();
  int exitStatus() const { return exitStatus_; }
  const std::string& user() const { return options_.user; }
  const std::vector<std::string>& environment() const { return options_.environment; }

  Screen screen() const;
  // Until a view matching `m` is on screen and the screen is still.
  Shown waitFor(const Match& m, std::chrono::milliseconds bound = 20s);
  // The same, but nothing when it does not show within `bound` (a step a
  // person may have to try again).
  std::optional<Shown> lookFor(const Match& m, std::chrono::milliseconds bound);
  // Until none is.
  void waitGone(const Match& m, std::chrono::milliseconds bound = 20s);
  // Until `cond` holds for the screen.
  template <typename F>
  Screen waitUntil(const std::string& what, F cond, std::chrono::milliseconds bound = 20s);

  // Clicks the middle of the view matching `m` once it is shown, then waits
  // for the window to draw what the click did.
  Shown tap(const Match& m, std::chrono::milliseconds bound = 20s);
  // A click at (x, y), once the screen is still; waits up to `drawn` for the
  // frame it draws (a click that draws nothing waits it whole).
  void tapAt(int x, int y, std::chrono::milliseconds drawn = 3s);
  // A tab of the tab bar by its title.
  void tapTab(const std::string& title);
  // A finger drawn through `points` (window pixels), pressed at the first
  // and lifted at the last.
  void drag(const std::vector<std::pair<int, int>>& points);
  // A finger's swipe from one point to another over a fifth of a second, as
  // a paged scroller reads a flick.
  void swipe(std::pair<int, int> from, std::pair<int, int> to);
  // A deliberate drag, as a person turns a picker's wheel to a row: small
  // steps over a third of a second, a rest, then the button let go (no
  // flick). Waits for the frame it draws.
  void turn(std::pair<int, int> from, std::pair<int, int> to);
  // Mouse wheel notches at (x, y): downwards (towards the person) positive.
  void wheel(int x, int y, int notches);
  // Presses the button on the view and holds it until release().
  void hold(const Match& m);
  void release();
  // Types into the focused field, as keys; waits for it to be drawn.
  void type(const std::string& text);
  // An X key name ("Return", "ctrl+r"), `times` times.
  void key(const std::string& name, int times = 1);
  // The keyboard focus to another window of the desktop and back, as a
  // person clicking elsewhere and then on the window; each waits until the
  // client has heard it (the application inactive, then active again).
  void focusAway();
  void focusBack();
  // Puts the key symbol ("U1F44D") on a key of this person's keyboard, so
  // key() types it.
  void addKey(const std::string& keysym);
  // Turns the tablet (Ctrl+R) and waits for the screen to follow.
  void rotate();

  // The window as a desktop treats it: hidden (as when minimised: the
  // window manager unmaps it), shown again where the keyboard's focus was
  // left, and the focus taken elsewhere (to no window).
  void hideWindow();
  void showWindow();
  void focusElsewhere();
  // The window's title ("iTulvex (1)") and whether it asks for attention.
  std::string title();
  bool urgent();
  // The text of the desktop's clipboard on this person's display (xclip).
  std::string clipboard();
  // This person's X display (":N").
  const std::string& display() const;

  // The window's pixels now, saved as the album's next picture.
  displaytest::Pixels picture(const std::string& step);
  // The same, giving the picture's path (empty when none could be taken).
  std::string save(const std::string& step);
  displaytest::Pixels pixels();
  // The pixels of the frame `before` lists, when what the window shows has
  // not changed while they were read (nullopt otherwise).
  std::optional<displaytest::Pixels> pixelsOf(const Screen& before);
  // Until the list and the pixels of one and the same frame satisfy
  // `cond(screen, pixels)`: what the list names is then what the picture
  // shows, drawn. The pixels are saved as the album's next picture.
  // Frames drawn meanwhile that change nothing shown (a video playing
  // under a screen over it) do not keep it from looking: the list the
  // same before and after, and the pixels the same read twice, are one
  // frame's.
  template <typename F>
  std::pair<Screen, displaytest::Pixels> seeUntil(const std::string& step, const std::string& what, F cond,
                                                  std::chrono::milliseconds bound = 20s);

  // The program's output, and its debug lines (the home's log).
  std::string output() const;
  std::string log() const;
  // Until the log holds `line` after its first `from` characters.
  void waitLogged(const std::string& line, std::chrono::milliseconds bound = 20s, size_t from = 0);
  bool said(const std::string& line) const;
  // Until the output holds `line` after its first `from` characters (a
  // line said again: `from` is output().size() before the action).
  void waitSaid(const std::string& line, std::chrono::milliseconds bound = 30s, size_t from = 0);

  // Starts the program again beside the running client, with the same
  // display and environment and `args`, waits for it to end (bounded) and
  // gives its exit status and output.
  int startAnother(const std::vector<std::string>& args, std::string* output);

  // SIGTERM: the client unregisters and ends; its exit status (-1 when it
  // did not end in time).
  int quit();
  // SIGKILL, as a crash or a power cut ends it: nothing of the client runs
  // after it (Journey::restart starts it again on the same home).
  void crash();
  // Throws Stop with `what`, the screen and the output's end; a picture of
  // the window is taken first.
  [[noreturn]] void fail(const std::string& what);

 private:
  Person(std::string name, const Peers* peers, Album& album, const std::string& workFolder, Options options);
  void keep(const displaytest::Pixels& p, const std::string& step);
  std::vector<std::string> clientEnvironment() const;
  void launch();
  void waitForNextFrame(unsigned long long after, std::chrono::milliseconds bound);
  void click(int x, int y, std::chrono::milliseconds drawn = 3s);

  std::string name_;
  const Peers* peers_;
  Album& album_;
  Options options_;
  std::string home_, outputPath_, listPath_;
  std::unique_ptr<displaytest::XServer> x_;
  unsigned long window_ = 0;
  int pid_ = -1;
  int exitStatus_ = 0;  // as waitpid gives it
};

template <typename F>
Screen Person::waitUntil(const std::string& what, F cond, std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    Screen s = screen();
    if (s.valid && s.still && cond(s)) return s;
    if (std::chrono::steady_clock::now() > end) fail("waited " + std::to_string(bound.count()) + " ms for " + what);
    std::this_thread::sleep_for(50ms);
  }
}

template <typename F>
std::pair<Screen, displaytest::Pixels> Person::seeUntil(const std::string& step, const std::string& what, F cond,
                                                        std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    Screen before = screen();
    if (before.valid && before.still) {
      std::optional<displaytest::Pixels> p = pixelsOf(before);
      if (p && cond(before, *p)) {
        keep(*p, step);
        return {std::move(before), std::move(*p)};
      }
    }
    if (std::chrono::steady_clock::now() > end) fail("waited " + std::to_string(bound.count()) + " ms to see " + what);
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace journey
