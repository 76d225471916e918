#include "tests/platform/ui/display/XServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace displaytest {

namespace {

bool inPath(const std::string& program) {
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= path.size()) {
    size_t to = path.find(':', from);
    std::string dir = path.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (to == std::string::npos) break;
    from = to + 1;
  }
  return false;
}

// Starts argv in a child that dies with us; -1 on failure.
// Standard error stays the test's when `quiet` is false; a non-empty
// `display` is the child's DISPLAY.
pid_t spawn(const std::vector<std::string>& args, int keepFd = -1, bool quiet = true, const std::string& display = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    if (quiet) dup2(null, 2);
  }
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keepFd) close(fd);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

std::unique_ptr<XServer> XServer::start(std::string* why) {
  if (!inPath("Xvfb")) {
    *why = "Xvfb is not installed (apt-get install xvfb)";
    return nullptr;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    *why = std::string("pipe: ") + strerror(errno);
    return nullptr;
  }
  // 1280 x 1024 holds the window in both orientations.
  pid_t pid = spawn(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-dpi", "96"},
      fds[1]);
  close(fds[1]);
  std::unique_ptr<XServer> server(new XServer);
  server->pid_ = pid;
  std::string number;
  // Xvfb answers after it has set up its keyboard (an xkbcomp run) and
  // screen: a second or two alone, beyond ten seconds on two cores shared
  // with several sanitized clients and peers.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ended = false;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    ended = n <= 0;
    if (ended || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (pid < 0 || number.empty()) {
    *why = ended ? "Xvfb ended without taking a display" : "Xvfb did not start within 60 s";
    return nullptr;
  }
  server->display_ = ":" + number;
  setenv("DISPLAY", server->display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // Without a session bus address, SDL's D-Bus start has libdbus fork a
  // launcher through the X server. A sanitized client forks with its other
  // threads running: the child can stop for good on the allocator's lock
  // before its exec, and the client waits for it. An address that fails at
  // once keeps the launcher out.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/itulvex-test-bus", 0);
  return server;
}

XServer::~XServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 5000; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool XServer::haveXdotool() { return inPath("xdotool"); }

bool XServer::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn(argv, -1, false, display_);
  if (pid < 0) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A failed request is an empty result, not the end of the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool XServer::addKey(const std::string& keysym) {
  KeySym sym = XStringToKeysym(keysym.c_str());
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy || sym == NoSymbol) {
    if (dpy) XCloseDisplay(dpy);
    return false;
  }
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(dpy, &minCode, &maxCode);
  KeySym* map = XGetKeyboardMapping(dpy, KeyCode(minCode), maxCode - minCode + 1, &perCode);
  bool done = false;
  for (int code = maxCode; map && code >= minCode && !done; --code) {
    KeySym* syms = map + (code - minCode) * perCode;
    if (std::all_of(syms, syms + perCode, [](KeySym k) { return k == NoSymbol; })) {
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(dpy, code, 2, both, 1);
      done = true;
    }
  }
  if (map) XFree(map);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return done;
}

bool XServer::focusRoot() {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return false;
  XSetInputFocus(dpy, DefaultRootWindow(dpy), RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

Pixels XServer::windowPixels(unsigned long window, int width, int height) {
  Pixels out;
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return out;
  XSetErrorHandler(ignoreXError);
  XImage* image = XGetImage(dpy, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (image) {
    out.width = width;
    out.height = height;
    out.rgb.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        out.rgb[size_t(y) * size_t(width) + size_t(x)] = XGetPixel(image, x, y) & 0xffffff;
    XDestroyImage(image);
  }
  XCloseDisplay(dpy);
  return out;
}

unsigned long XServer::findWindow(const std::string& title, int* width, int* height) {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return 0;
  XSetErrorHandler(ignoreXError);  // a window may go while we look at it
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes{};
      if (XFetchName(dpy, children[i], &name) && name &&
          (title == name || std::string(name).rfind(title + " (", 0) == 0) &&
          XGetWindowAttributes(dpy, children[i], &attributes) && attributes.map_state == IsViewable) {
        found = children[i];
        *width = attributes.width;
        *height = attributes.height;
      }
      if (name) XFree(name);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(dpy);
  return found;
}

std::string XServer::title(unsigned long window) {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return {};
  XSetErrorHandler(ignoreXError);
  char* name = nullptr;
  std::string title;
  if (XFetchName(dpy, window, &name) && name) title = name;
  if (name) XFree(name);
  XCloseDisplay(dpy);
  return title;
}

bool XServer::urgent(unsigned long window) {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return false;
  XSetErrorHandler(ignoreXError);
  bool urgent = false;
  if (XWMHints* hints = XGetWMHints(dpy, window)) {
    urgent = (hints->flags & XUrgencyHint) != 0;
    XFree(hints);
  }
  XCloseDisplay(dpy);
  return urgent;
}

unsigned long XServer::rootWindow() {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return 0;
  unsigned long root = DefaultRootWindow(dpy);
  XCloseDisplay(dpy);
  return root;
}

}  // namespace displaytest
