#include "platform/ui/display/SdlDisplay.h"

#include <SDL.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Sanitizers.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Damage.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/display/SdlInput.h"
#include "platform/ui/display/SdlNative.h"
#include "platform/ui/display/ViewList.h"

// SDL's D-Bus and X11 links keep allocations past SDL_Quit; with the
// drawing libraries' caches (see Font.cpp), the leak checker of sanitized
// builds is told so. This one replaces Font.cpp's where the display is linked.
#ifdef ITULVEX_ASAN
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\n"
         "leak:libdbus\nleak:libX11\nleak:libSDL2\nleak:libcrypto\n";
}
#endif

namespace platform::ui {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::microseconds(16667);  // 60 frames a second
// Where the display connection cannot be watched (not X11), events are
// fetched this often instead.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

void logError(const std::string& what) { platform::log::line("display: " + what + ": " + SDL_GetError()); }

// Milliseconds since the kernel started this process (clock-tick steps); -1
// when /proc cannot tell.
double msSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  timespec now{};
  if (field.empty() || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  double started = std::strtod(field.c_str(), nullptr) / double(sysconf(_SC_CLK_TCK));
  return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - started) * 1000;
}

bool isUtf8(const char* locale) {
  std::string l = locale ? locale : "";
  for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
  return l.find("utf-8") != std::string::npos || l.find("utf8") != std::string::npos;
}

// The input method turns keys into text in the locale's character set, and
// the views hold UTF-8: without a UTF-8 locale "é" would never arrive.
void insistOnUtf8Input() {
  const char* all = getenv("LC_ALL");
  const char* ctype = getenv("LC_CTYPE");
  const char* lang = getenv("LANG");
  const char* effective = all && *all ? all : ctype && *ctype ? ctype : lang;
  if (isUtf8(effective)) return;
  setenv(all && *all ? "LC_ALL" : "LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace

struct SdlDisplay::Impl {
  Options options;
  SDL_Window* window = nullptr;
  SDL_Surface* picture = nullptr;  // the renderer's pixels (ARGB32)
  Size points;                     // the screen size the picture holds
  double scale = 1;
  Point origin;  // the picture's place in the window, in window pixels
  unsigned long nativeWindow = 0;
  Stats stats;
  bool viewListFailed = false;  // said once
  bool listedAnimating = false;
  // Brought to the front while not on screen: takes the focus when shown.
  bool focusWhenShown = false;
  std::function<void()> onClose = [] { RunLoop::main().stop(); };
  bool lostWindowClosed = false;
  std::unique_ptr<SdlInput> input;

  // Frames: at most one queued; none before kFrameInterval since the last.
  bool frameQueued = false;
  Clock::time_point lastFrame{};
  DelayedHandle frameJob;

  // The watcher of the display connection.
  std::thread watcher;
  int stopPipe[2] = {-1, -1};
  std::mutex mutex;
  std::condition_variable pumped;
  bool pumpQueued = false;  // guarded by mutex
  bool stopping = false;    // guarded by mutex
  std::shared_ptr<Timer> pollTimer;
  // Lets jobs posted to the loop notice the display is gone.
  std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);

  ~Impl();
  bool start(std::string* error);
  double chooseScale() const;
  void fitPicture(int windowW, int windowH);
  void scheduleFrame();
  void frame();
  void pump();
  // After a call that may read the connection outside pump() (one waiting
  // for the server's answer): what it read is taken on the next turn.
  void pumpSoon();
  void handle(const SDL_Event& e);
  void rotate();
  // The application follows the window: background, foreground, active.
  void followWindowState(uint8_t event);
  void watch(int fd);
  void listViews();
  Point toScreen(int x, int y) const { return {(x - origin.x) / scale, (y - origin.y) / scale}; }
};

SdlDisplay::Impl::~Impl() {
  damage::track(nullptr);
  Pasteboard::general().setSystemClipboard({});
  *alive = nullptr;
  frameJob.cancel();
  if (pollTimer) pollTimer->invalidate();
  if (watcher.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    pumped.notify_all();
    char b = 1;
    if (write(stopPipe[1], &b, 1) < 0) platform::log::line("display: could not stop the event watcher");
    watcher.join();
  }
  for (int fd : stopPipe)
    if (fd >= 0) close(fd);
  if (SDL_IsTextInputActive()) SDL_StopTextInput();
  // Input already sent to the window (a button's release) is read while the
  // window still exists, so SDL's idea of the buttons and keys stays true
  // for a later display; it is not delivered any more.
  if (window) {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  if (picture) SDL_FreeSurface(picture);
  if (window) SDL_DestroyWindow(window);
  // SDL stays initialised for the life of the process (a later display
  // reuses it): quitting would unload the X11 and D-Bus libraries it opened
  // and leave their process-wide allocations without an owner.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

double SdlDisplay::Impl::chooseScale() const {
  if (options.scale > 0) return options.scale;
  double s = 1;
  float dpi = 0;
  if (SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) == 0 && dpi > 0)
    s = std::max(1.0, std::round(double(dpi) / 96 * 4) / 4);
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    Size sz = Screen::bounds().size;
    s = std::min({s, usable.w / sz.width, usable.h / sz.height});
  }
  return std::max(0.25, s);
}

bool SdlDisplay::Impl::start(std::string* error) {
  auto fail = [&](const std::string& what) {
    logError(what);
    if (error) *error = what + ": " + SDL_GetError();
    return false;
  };
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Every frame is drawn on the CPU: the window's surface goes to the X
  // server as it is (shared memory), not through an OpenGL texture, whose
  // context maps the GL driver (on a machine without a GPU, Mesa with LLVM:
  // about 65 MiB resident and a thread per core). SDL_FRAMEBUFFER_ACCELERATION
  // in the environment still chooses otherwise.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  insistOnUtf8Input();
  static bool keptOpen = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  (void)keptOpen;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("cannot open the display");
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // left from an earlier display
  scale = chooseScale();
  points = Screen::bounds().size;
  int w = int(std::lround(points.width * scale)), h = int(std::lround(points.height * scale));
  window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                            SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!window) return fail("cannot open a window");
  SDL_SetWindowMinimumSize(window, 192, 192);
  fitPicture(w, h);
  if (!picture) return fail("cannot make the picture");
  input = std::make_unique<SdlInput>([this](int x, int y) { return toScreen(x, y); }, [this] { rotate(); });
  // Copy and Paste go through the desktop's clipboard, as Ctrl+C and Ctrl+V do.
  Pasteboard::general().setSystemClipboard(
      {[](const std::string& text) {
         if (SDL_SetClipboardText(text.c_str()) == 0) return true;
         platform::log::line(std::string("display: could not copy to the clipboard: ") + SDL_GetError());
         return false;
       },
       []() -> std::optional<std::string> {
         if (!SDL_HasClipboardText()) return std::nullopt;
         char* text = SDL_GetClipboardText();
         if (!text) return std::nullopt;
         std::string copied = text;
         SDL_free(text);
         return copied;
       }});
  SDL_StartTextInput();
  SDL_ShowWindow(window);

  // Making the window's surface may make the window anew (for a GPU path):
  // only then is its native id final.
  if (!SDL_GetWindowSurface(window)) return fail("cannot draw into the window");
  int fd = sdlnative::connectionFd(window, &nativeWindow);
  sdlnative::watchForLoss(window);
  if (fd >= 0 && pipe(stopPipe) == 0) {
    watcher = std::thread([this, fd] { watch(fd); });
  } else {
    platform::log::line("display: the connection cannot be watched; fetching its events every 10 ms");
    pollTimer = Timer::scheduled(kPollInterval, true, [this](Timer&) { pump(); });
  }
  damage::track([this] { scheduleFrame(); });
  damage::addAll();
  return true;
}

// The picture at the largest scale the window holds, centred in it.
void SdlDisplay::Impl::fitPicture(int windowW, int windowH) {
  points = Screen::bounds().size;
  scale = std::max(0.1, std::min(windowW / points.width, windowH / points.height));
  int pw = std::max(1, int(std::lround(points.width * scale)));
  int ph = std::max(1, int(std::lround(points.height * scale)));
  origin = {double((windowW - pw) / 2), double((windowH - ph) / 2)};
  if (picture && (picture->w != pw || picture->h != ph)) {
    SDL_FreeSurface(picture);
    picture = nullptr;
  }
  if (!picture) picture = SDL_CreateRGBSurfaceWithFormat(0, pw, ph, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!picture) logError("cannot make the picture");
  damage::addAll();
}

void SdlDisplay::Impl::scheduleFrame() {
  if (frameQueued) return;
  frameQueued = true;
  auto due = lastFrame + kFrameInterval;
  auto now = Clock::now();
  std::weak_ptr<Impl*> self = alive;
  auto job = [self] {
    auto p = self.lock();
    if (p && *p) (*p)->frame();
  };
  if (due <= now)
    RunLoop::main().post(job);
  else
    frameJob = RunLoop::main().postAfter(std::chrono::duration_cast<Duration>(due - now), job);
}

void SdlDisplay::Impl::frame() {
  frameQueued = false;
  for (Window* w : visibleWindows()) w->layoutIfNeeded();
  // A turn of the device changes the screen's shape: the window follows.
  if (Screen::bounds().size != points) {
    int w = int(std::lround(Screen::bounds().width() * scale)), h = int(std::lround(Screen::bounds().height() * scale));
    SDL_SetWindowSize(window, w, h);
    // No window manager may move it back onto the screen: centre it.
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    fitPicture(w, h);
  }
  std::vector<Rect> rects = damage::take();
  if (rects.empty() || !picture) {
    animator::step();
    // The end of an animation draws nothing new: the list says so.
    if (listedAnimating && !animator::isRunning()) listViews();
    return;
  }
  auto started = Clock::now();
  SDL_Surface* target = SDL_GetWindowSurface(window);
  if (!target) {
    logError("cannot draw into the window");
    return;
  }
  if (SDL_MUSTLOCK(picture)) SDL_LockSurface(picture);
  std::vector<SDL_Rect> copied;
  for (const Rect& r : rects) {
    drawScreenArea(static_cast<unsigned char*>(picture->pixels), picture->w, picture->h, picture->pitch, scale, r);
    SDL_Rect from{int(std::floor(r.minX() * scale)), int(std::floor(r.minY() * scale)),
                  int(std::ceil(r.width() * scale)) + 1, int(std::ceil(r.height() * scale)) + 1};
    SDL_Rect to{from.x + int(origin.x), from.y + int(origin.y), from.w, from.h};
    SDL_BlitSurface(picture, &from, target, &to);
    copied.push_back(to);
    stats.pointsDrawn += r.width() * r.height();
  }
  if (SDL_MUSTLOCK(picture)) SDL_UnlockSurface(picture);
  if (SDL_UpdateWindowSurfaceRects(window, copied.data(), int(copied.size())) != 0) logError("cannot show the frame");
  if (++stats.frames == 1)
    platform::log::linef("display: first frame %.0f ms after the process started", msSinceProcessStart());
  // Frames are paced from start to start: drawing time is part of the 1/60 s.
  lastFrame = started;
  stats.lastFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  // Views on their way in an animation: their next places are the next
  // frame's damage, due one frame interval after this one.
  animator::step();
  listViews();
  // Showing the frame may have read events off the connection: take them now.
  pump();
}

void SdlDisplay::Impl::listViews() {
  if (options.viewList.empty()) return;
  listedAnimating = animator::isRunning();
  if (!writeViewList(options.viewList, describeWindowContents(scale, origin, stats.frames)) && !viewListFailed) {
    viewListFailed = true;
    platform::log::line("display: cannot write the view list " + options.viewList);
  }
}

// Every event SDL has; then the watcher may look at the connection again.
// SDL reads the connection once a round of polls: events read while the
// round's events were handled (a round trip to the server) are taken in
// another round.
void SdlDisplay::Impl::pump() {
  SDL_Event e;
  for (bool more = true; more;) {
    sdlnative::takeBufferedEvents(window);
    more = false;
    while (SDL_PollEvent(&e)) {
      handle(e);
      more = true;
    }
  }
  // A window another program destroyed is closed as by its close button:
  // the person's session ends as cleanly as then.
  if (sdlnative::windowLost() && !lostWindowClosed) {
    lostWindowClosed = true;
    platform::log::line("display: the window was destroyed from outside; closing");
    if (onClose) onClose();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    pumpQueued = false;
  }
  pumped.notify_all();
}

void SdlDisplay::Impl::pumpSoon() {
  std::weak_ptr<Impl*> self = alive;
  RunLoop::main().post([self] {
    auto p = self.lock();
    if (p && *p) (*p)->pump();
  });
}

void SdlDisplay::Impl::handle(const SDL_Event& e) {
  ++stats.eventsHandled;
  if (e.type == SDL_QUIT) {
    if (onClose) onClose();
    return;
  }
  if (e.type == SDL_WINDOWEVENT) {
    switch (e.window.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED: {
        // A window made portrait-shaped turns the device, as does the reverse.
        bool portrait = e.window.data2 > e.window.data1;
        bool landscape = isLandscape(Application::shared().statusBarOrientation());
        if (portrait == landscape)
          Application::shared().setDeviceOrientation(
              int(portrait ? Orientation::Portrait : Orientation::LandscapeLeft));
        fitPicture(e.window.data1, e.window.data2);
        // The window surface is remade at the new size: everything again,
        // the margins included.
        if (SDL_Surface* s = SDL_GetWindowSurface(window)) SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
        break;
      }
      case SDL_WINDOWEVENT_EXPOSED:
        damage::addAll();
        break;
      default:
        followWindowState(e.window.event);
        break;
    }
    return;
  }
  if (input) input->handle(e);
}

void SdlDisplay::Impl::followWindowState(uint8_t event) {
  const bool shown = event == SDL_WINDOWEVENT_SHOWN || event == SDL_WINDOWEVENT_RESTORED;
  if (shown && focusWhenShown && SDL_SetWindowInputFocus(window) == 0) focusWhenShown = false;
  Application& app = Application::shared();
  if (!app.isLaunched()) return;  // the launch makes it active
  switch (event) {
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
      app.enterBackground();
      break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
      // Shown again is back in the foreground; active only with the
      // keyboard's focus (its arrival makes it so later), so a message to a
      // window the person is not at still announces itself.
      app.enterForeground((SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      if (app.state() == Application::State::Background)
        app.enterForeground();
      else
        app.becomeActive();
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      app.resignActive();
      break;
    default:
      break;
  }
}

void SdlDisplay::Impl::rotate() {
  bool landscape = isLandscape(Application::shared().statusBarOrientation());
  Application::shared().setDeviceOrientation(int(landscape ? Orientation::Portrait : Orientation::LandscapeLeft));
  damage::addAll();
}

// On the watcher thread: waits until the connection has something, asks the
// main loop to take it, and waits for that before looking again.
void SdlDisplay::Impl::watch(int fd) {
  std::weak_ptr<Impl*> self = alive;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      platform::log::line("display: the connection to the display closed");
      return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (stopping) return;
    pumpQueued = true;
    RunLoop::main().post([self] {
      auto p = self.lock();
      if (p && *p) (*p)->pump();
    });
    pumped.wait(lock, [this] { return !pumpQueued || stopping; });
    if (stopping) return;
  }
}

std::unique_ptr<SdlDisplay> SdlDisplay::open(const Options& options, std::string* error) {
  if (!RunLoop::main().isCurrent()) {
    platform::log::line("display: opened off the main thread");
    if (error) *error = "the display must be opened on the main run loop's thread";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (!impl->start(error)) return nullptr;
  // The list says what each view drew of text: the renderer keeps it.
  if (!options.viewList.empty()) recordDrawnText(true);
  return std::unique_ptr<SdlDisplay>(new SdlDisplay(std::move(impl)));
}

SdlDisplay::SdlDisplay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SdlDisplay::~SdlDisplay() = default;

void SdlDisplay::setOnClose(std::function<void()> onClose) { impl_->onClose = std::move(onClose); }

void SdlDisplay::setTitle(const std::string& title) {
  SDL_SetWindowTitle(impl_->window, title.c_str());
  impl_->pumpSoon();
}

void SdlDisplay::demandAttention() {
  if (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_INPUT_FOCUS) return;
  SDL_FlashWindow(impl_->window, SDL_FLASH_UNTIL_FOCUSED);
  impl_->pumpSoon();
}

void SdlDisplay::bringToFront() {
  SDL_ShowWindow(impl_->window);
  SDL_RestoreWindow(impl_->window);
  SDL_RaiseWindow(impl_->window);
  // The person asked for the window: the keyboard comes with it, now when it
  // is on screen already, else once it shows.
  impl_->focusWhenShown = SDL_SetWindowInputFocus(impl_->window) != 0;
  impl_->pumpSoon();
}
const SdlDisplay::Stats& SdlDisplay::stats() const { return impl_->stats; }
double SdlDisplay::scale() const { return impl_->scale; }
Point SdlDisplay::pictureOrigin() const { return impl_->origin; }
unsigned long SdlDisplay::nativeWindow() const { return impl_->nativeWindow; }

void SdlDisplay::drawNow() {
  impl_->frameJob.cancel();
  impl_->frame();
}

}  // namespace platform::ui
