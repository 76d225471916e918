/*
 * Drives one client as a person would and reads back what it shows. The constructor starts a
 * private X server and calls launch(), which forks the client, hands it the password and waits for
 * its ready line, its window and its first screen. From then on input goes in through xdotool, and
 * results come back from the list of views the client writes, the window's pixels, and its output
 * and log files. When xdotool, the start or a wait for a logged line fails, fail() keeps a picture
 * and throws Stop. pid_ is above zero only while a client is still to be reaped.
 */
#include "tests/journeys/support/Person.h"

#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/journeys/support/Peers.h"
#include "tests/support/WaitFor.h"

namespace journey {

namespace {

// An ASan client starts in seconds; the bounds are for a loaded machine
// running other journeys beside this one.
constexpr auto kStartBound = 90s;
// A click or a key shows within this (a button's highlight, a field's
// text); a click that changes nothing on screen is let go after it.
constexpr auto kDrawnBound = 3s;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writePng(const displaytest::Pixels& p, const std::string& path) {
  if (p.rgb.empty()) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  cairo_surface_flush(s);
  // Cairo may pad its rows, so each row is copied to its own multiple of the stride, four bytes to
  // a pixel.
  for (int y = 0; y < p.height; ++y)
    std::memcpy(data + size_t(y) * size_t(stride), &p.rgb[size_t(y) * size_t(p.width)], size_t(p.width) * 4);
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

// The count is the album's and is shared by everyone who uses it, so the files sort in the order
// the steps happened: after two earlier pictures, alice's step "failed" becomes
// 03-alice-failed.png.
std::string Album::next(const std::string& who, const std::string& step) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", ++count_);
  return folder_ + "/" + number + "-" + who + "-" + step + ".png";
}

Person::Person(std::string name, const Peers& peers, Album& album, const std::string& workFolder, Options options)
    : Person(std::move(name), &peers, album, workFolder, std::move(options)) {}

Person::Person(std::string name, Album& album, const std::string& workFolder, Options options)
    : Person(std::move(name), nullptr, album, workFolder, std::move(options)) {}

Person::Person(std::string name, const Peers* peers, Album& album, const std::string& workFolder, Options options)
    : name_(std::move(name)), peers_(peers), album_(album), options_(std::move(options)) {
  // A given home lets a restarted person find the earlier settings. Otherwise the name picks the
  // folder, so people who share a work folder need different names.
  home_ = options_.home.empty() ? workFolder + "/" + name_ : options_.home;
  std::filesystem::create_directories(home_);
  outputPath_ = album_.folder() + "/" + name_ + ".out";
  listPath_ = home_ + "/views.txt";
  std::string why;
  x_ = displaytest::XServer::start(&why);
  if (!x_) throw Stop(name_ + ": " + why);
  launch();
}

// After quit(), crash() or an exit seen by running(), pid_ is -1 and the client is not quit again;
// its log is copied either way, and a failed copy is ignored.
Person::~Person() {
  if (pid_ > 0) quit();
  // The client's debug lines beside its output, for a failed journey.
  std::error_code ignored;
  std::filesystem::copy_file(home_ + "/itulvex.log", album_.folder() + "/" + name_ + ".log",
                             std::filesystem::copy_options::overwrite_existing, ignored);
}

std::vector<std::string> Person::clientEnvironment() const {
  std::vector<std::string> environment{"DISPLAY=" + x_->display(), "ITULVEX_VIEW_LIST=" + listPath_,
                                       // No sound card or camera here: silence and the test pattern.
                                       "ITULVEX_AUDIO=silent", "ITULVEX_CAMERA=pattern",
                                       // The window's libraries keep memory to the end of the process.
                                       "ASAN_OPTIONS=detect_leaks=0",
                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/itulvex-journey-bus",
                                       // Nor the machine's own services (a location service among them).
                                       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/itulvex-journey-bus",
                                       // The pictures a person picks and saves stay in the client's
                                       // home, never the machine's own pictures folder.
                                       "XDG_PICTURES_DIR=" + home_ + "/Media/DCIM"};
  auto keyOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (const auto& given : options_.environment) {
    std::erase_if(environment, [&](const std::string& e) { return keyOf(e) == keyOf(given); });
    environment.push_back(given);
  }
  // The test's own environment comes last and only fills in. Names set in the options and the
  // names listed below are left out, so the machine's values for them do not reach the client;
  // ITULVEX_PASSWORD is dropped with nothing in its place unless the options give it.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = keyOf(entry);
    bool given = std::any_of(options_.environment.begin(), options_.environment.end(),
                             [&](const std::string& g) { return keyOf(g) == key; });
    if (!given && key != "DISPLAY" && key != "ASAN_OPTIONS" && key != "ITULVEX_AUDIO" && key != "ITULVEX_CAMERA" &&
        key != "WAYLAND_DISPLAY" && key != "DBUS_SESSION_BUS_ADDRESS" && key != "DBUS_SYSTEM_BUS_ADDRESS" &&
        key != "ITULVEX_PASSWORD" && key != "XDG_PICTURES_DIR")
      environment.push_back(entry);
  }
  return environment;
}

// Runs a second client to its end and returns its exit code, or -1 when a signal ended it. One
// that outlasts 60 s is killed and fails the journey. pid_ is not touched, so the client in the
// window stays the one the other methods drive.
int Person::startAnother(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> words{ITULVEX_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> environment = clientEnvironment();
  // Its list of views is not the window's to overwrite.
  for (auto& e : environment)
    if (e.rfind("ITULVEX_VIEW_LIST=", 0) == 0) e = "ITULVEX_VIEW_LIST=" + home_ + "/another-views.txt";
  // envp and argv point into the strings above, which must not change before execve. They are
  // built ahead of the fork, so that the child has only plain system calls left to make.
  std::vector<char*> envp, argv;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string path = album_.folder() + "/" + name_ + "-another.out";
  pid_t pid = fork();
  if (pid == 0) {
    // The kernel kills this client if the thread that forked it dies, so a test cut short does not
    // leave it running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    if (out < 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) fail("cannot start another client");
  int status = 0;
  bool ended = testsupport::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s, 20ms);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (output) *output = readFile(path);
  if (!ended) fail("another start on the home folder did not end: " + readFile(path));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Person::launch() {
  std::vector<std::string> words{ITULVEX_BINARY, "--window", "--home", home_};
  // Another program replaces the whole command, --window and --home included; the peers' options
  // and the extra arguments below are still added.
  if (!options_.program.empty()) words = {options_.program};
  if (peers_) {
    for (const auto& a : peers_->clientArgs()) words.push_back(a);
    if (!options_.user.empty()) {
      words.insert(words.end(), {"--user", peers_->user(options_.user).id, "--password", "-", "--picture",
                                 home_ + "/main-window.png"});
    }
  }
  for (const auto& a : options_.extraArgs) words.push_back(a);
  std::vector<std::string> environment = clientEnvironment();
  std::vector<char*> envp, argv;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int input[2];
  if (pipe(input) != 0) fail("cannot make a pipe");
  // A list left in this home by an earlier client could otherwise pass for the new one's first
  // screen.
  std::remove(listPath_.c_str());
  // The output file is appended to across restarts, so the ready line is looked for only past this
  // point: one that an earlier client printed does not count.
  size_t before = output().size();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0) _exit(127);
    dup2(input[0], 0);
    dup2(out, 1);
    dup2(out, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(input[0]);
  // The password on standard input, as run-peers hands it over; a client
  // that never reads it fails its sign-in, which the wait below reports.
  std::string password = peers_ ? peers_->password() + "\n" : std::string();
  ssize_t written = write(input[1], password.data(), password.size());
  (void)written;
  close(input[1]);
  if (pid_ < 0) fail("cannot start the client");

  const std::string ready = !options_.ready.empty() ? options_.ready
                            : options_.user.empty() ? "iTulvex: waiting for the sign-in on the login screen"
                                                    : "iTulvex: main window drawn into";
  // Without an account, a remembered password may sign in by itself.
  const std::string signedInByItself =
      options_.ready.empty() && options_.user.empty() ? "iTulvex: signed in by itself" : ready;
  bool ended = false;
  bool up = testsupport::waitFor(
      [&] {
        // An exit also ends the wait, and "ended" tells it from readiness. pid_ is cleared because
        // the process has been reaped and must not be signalled again.
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return ended = true;
        }
        return output().find(ready, before) != std::string::npos ||
               output().find(signedInByItself, before) != std::string::npos;
      },
      kStartBound, 50ms);
  if (ended) fail("the client ended before its window came up");
  if (!up) fail("the client did not come up");
  int width = 0, height = 0;
  if (!testsupport::waitFor([&] { return (window_ = x_->findWindow("iTulvex", &width, &height)) != 0; }, 30s, 20ms))
    fail("no window");
  // No window manager gives out the keyboard: the person's click would.
  x_->xdotool({"windowfocus", std::to_string(window_)});
  waitUntil("the first screen", [](const Screen&) { return true; }, 30s);
}

Screen Person::screen() const { return Screen::read(listPath_); }

// Reaps the client if it has ended, keeping its status in exitStatus_. waitpid gives that status
// only once, so pid_ is cleared and later calls answer false at once.
bool Person::running() {
  if (pid_ <= 0) return false;
  if (waitpid(pid_, &exitStatus_, WNOHANG) != pid_) return true;
  pid_ = -1;
  return false;
}

// The predicate stores the match it finds, so the result comes from the screen that met it.
// Reading *found relies on waitUntil returning only when the predicate has held.
Shown Person::waitFor(const Match& m, std::chrono::milliseconds bound) {
  std::optional<Shown> found;
  waitUntil(m.describe(), [&](const Screen& s) { return (found = s.find(m)).has_value(); }, bound);
  return *found;
}

// Unlike waitFor, a match that never comes gives an empty result and does not fail the journey.
// Only a valid, still screen is searched, so a view in motion is not returned with a passing
// position.
std::optional<Shown> Person::lookFor(const Match& m, std::chrono::milliseconds bound) {
  std::optional<Shown> found;
  testsupport::waitFor(
      [&] {
        Screen s = screen();
        return s.valid && s.still && (found = s.find(m)).has_value();
      },
      bound, 50ms);
  return found;
}

void Person::waitGone(const Match& m, std::chrono::milliseconds bound) {
  waitUntil("no longer " + m.describe(), [&](const Screen& s) { return !s.find(m); }, bound);
}

// Returns quietly when no frame comes within the bound, because an input may change nothing.
// "after" has to be read before the input is sent: read later, it could already be the frame
// waited for.
void Person::waitForNextFrame(unsigned long long after, std::chrono::milliseconds bound) {
  testsupport::waitFor([&] { return screen().frame > after; }, bound, 20ms);
}

void Person::click(int x, int y, std::chrono::milliseconds drawn) {
  unsigned long long frame = screen().frame;
  if (!x_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click",
                    "1"}))
    fail("xdotool could not click");
  waitForNextFrame(frame, drawn);
}

Shown Person::tap(const Match& m, std::chrono::milliseconds bound) {
  Shown v = waitFor(m, bound);
  click(v.middleX(), v.middleY());
  return v;
}

void Person::tapAt(int x, int y, std::chrono::milliseconds drawn) {
  waitUntil("a still screen", [](const Screen&) { return true; });
  click(x, y, drawn);
}

void Person::tapTab(const std::string& title) {
  Shown bar = waitFor(Match::kindOf("TabBar"));
  // The bar's facts: "Chats | *Contacts | Recents": the titles in order.
  std::vector<std::string> titles;
  // What the list says of the drawn text follows the titles.
  std::istringstream in(bar.facts.substr(0, bar.facts.find(" font=")));
  std::string piece;
  // In "Chats | *Contacts (2) | Recents" the second piece is " *Contacts (2) ": the leading space
  // and star go, then the trailing space, then everything from " (" on, which leaves "Contacts".
  while (std::getline(in, piece, '|')) {
    piece.erase(0, piece.find_first_not_of(" *"));
    piece.erase(piece.find_last_not_of(' ') + 1);
    if (size_t badge = piece.find(" ("); badge != std::string::npos) piece.erase(badge);
    titles.push_back(piece);
  }
  auto it = std::find(titles.begin(), titles.end(), title);
  if (it == titles.end()) fail("no tab " + title + " in " + bar.facts);
  // The tabs share the bar's width, at most 120 points each, centred.
  int n = int(titles.size());
  // A bar at x 0, 400 wide at scale 1, with three tabs: 400 / 3 is above 120, so each is 120 and
  // left is 200 - 180 = 20. The second tab is then clicked at 20 + 120 + 60 = 200. On a bar 300
  // wide, each would be 100 and left 0.
  double each = std::min(double(bar.width) / n, 120 * screen().scale);
  double left = bar.x + bar.width / 2.0 - each * n / 2;
  click(int(left + each * double(it - titles.begin()) + each / 2), bar.middleY());
}

// The whole drag is one xdotool call with no pauses: the button goes down at the first point and
// comes up at the last.
void Person::drag(const std::vector<std::pair<int, int>>& points) {
  if (points.size() < 2) fail("a drag needs two points");
  unsigned long long frame = screen().frame;
  std::vector<std::string> args;
  const std::string window = std::to_string(window_);
  for (size_t i = 0; i < points.size(); ++i) {
    args.insert(args.end(),
                {"mousemove", "--window", window, std::to_string(points[i].first), std::to_string(points[i].second)});
    if (i == 0) args.insert(args.end(), {"mousedown", "1"});
  }
  args.insert(args.end(), {"mouseup", "1"});
  if (!x_->xdotool(args)) fail("xdotool could not drag");
  waitForNextFrame(frame, kDrawnBound);
}

// Moves in ten steps 20 ms apart and lets go right after the last, so the pointer does not rest
// before the release.
void Person::swipe(std::pair<int, int> from, std::pair<int, int> to) {
  unsigned long long frame = screen().frame;
  const std::string window = std::to_string(window_);
  std::vector<std::string> args{
      "mousemove", "--window", window, std::to_string(from.first), std::to_string(from.second), "mousedown", "1"};
  constexpr int kSteps = 10;
  // Multiplying before dividing keeps rounding from adding up, and step 10 lands exactly on "to":
  // from 600 to 200 the steps are 560, 520 and so on down to 200.
  for (int i = 1; i <= kSteps; ++i)
    args.insert(args.end(), {"sleep", "0.02", "mousemove", "--window", window,
                             std::to_string(from.first + (to.first - from.first) * i / kSteps),
                             std::to_string(from.second + (to.second - from.second) * i / kSteps)});
  args.insert(args.end(), {"mouseup", "1"});
  if (!x_->xdotool(args)) fail("xdotool could not swipe");
  waitForNextFrame(frame, kDrawnBound);
}

// Like swipe, but slower, and with a rest of 0.25 s before the button comes up, so that the
// pointer stands still at the release.
void Person::turn(std::pair<int, int> from, std::pair<int, int> to) {
  unsigned long long frame = screen().frame;
  const std::string window = std::to_string(window_);
  std::vector<std::string> args{
      "mousemove", "--window", window, std::to_string(from.first), std::to_string(from.second), "mousedown", "1"};
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i)
    args.insert(args.end(), {"sleep", "0.03", "mousemove", "--window", window,
                             std::to_string(from.first + (to.first - from.first) * i / kSteps),
                             std::to_string(from.second + (to.second - from.second) * i / kSteps)});
  args.insert(args.end(), {"sleep", "0.25", "mouseup", "1"});
  if (!x_->xdotool(args)) fail("xdotool could not drag");
  waitForNextFrame(frame, kDrawnBound);
}

// Positive notches click button 5 and negative ones button 4, so -3 is three clicks of button 4,
// 30 ms apart. Zero does nothing and waits for no frame.
void Person::wheel(int x, int y, int notches) {
  if (notches == 0) return;
  unsigned long long frame = screen().frame;
  // X's buttons 4 and 5: the wheel rolled away from the person and towards.
  if (!x_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click",
                    "--repeat", std::to_string(std::abs(notches)), "--delay", "30", notches > 0 ? "5" : "4"}))
    fail("xdotool could not turn the wheel");
  waitForNextFrame(frame, kDrawnBound);
}

// Leaves the button down until release(). Neither of the two waits for a frame, so the caller
// waits for what the press or the release should show.
void Person::hold(const Match& m) {
  Shown v = waitFor(m);
  if (!x_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(v.middleX()),
                    std::to_string(v.middleY()), "mousedown", "1"}))
    fail("xdotool could not press");
}

void Person::release() {
  if (!x_->xdotool({"mouseup", "1"})) fail("xdotool could not release");
}

// The wait is over at the first frame past the one read before typing, which may show only part of
// the text.
void Person::type(const std::string& text) {
  unsigned long long frame = screen().frame;
  if (!x_->xdotool({"type", "--delay", "15", text})) fail("xdotool could not type " + text);
  waitForNextFrame(frame, kDrawnBound);
}

void Person::key(const std::string& name, int times) {
  unsigned long long frame = screen().frame;
  if (!x_->xdotool({"key", "--repeat", std::to_string(times), "--delay", "15", name}))
    fail("xdotool could not press " + name);
  waitForNextFrame(frame, kDrawnBound);
}

void Person::addKey(const std::string& keysym) {
  if (!x_->addKey(keysym)) fail("no free key for " + keysym);
}

void Person::rotate() {
  bool wasLandscape = screen().landscape;
  key("ctrl+r");
  waitUntil(wasLandscape ? "portrait" : "landscape", [&](const Screen& s) { return s.landscape != wasLandscape; });
  int width = 0, height = 0;
  // The list can turn before the window does, so the window is looked up again until its shape
  // fits: taller than wide if it was landscape. If that has not come after 10 s, rotate returns
  // all the same.
  testsupport::waitFor(
      [&] {
        window_ = x_->findWindow("iTulvex", &width, &height);
        return window_ && (height > width) == wasLandscape;
      },
      10s, 20ms);
}

void Person::focusAway() {
  // The log's length is taken first, so that a line from an earlier loss of focus is not taken for
  // this one.
  size_t from = log().size();
  if (!x_->focusRoot()) fail("could not take the focus away");
  waitLogged("application: inactive", 10s, from);
}

void Person::focusBack() {
  size_t from = log().size();
  if (!x_->xdotool({"windowfocus", "--sync", std::to_string(window_)})) fail("xdotool could not focus the window");
  waitLogged("application: active", 10s, from);
  waitUntil("a still screen", [](const Screen&) { return true; });
}

// Looks the window up afresh, since its size or id may have changed, and keeps the id for later
// input. Without a window the picture is empty, which writePng turns down.
displaytest::Pixels Person::pixels() {
  int width = 0, height = 0;
  unsigned long w = x_->findWindow("iTulvex", &width, &height);
  if (!w) return {};
  window_ = w;
  return x_->windowPixels(w, width, height);
}

// Gives the window's pixels only when they belong to the list in "before"; an empty result means
// the screen changed and the caller has to start from a new one.
std::optional<displaytest::Pixels> Person::pixelsOf(const Screen& before) {
  displaytest::Pixels p = pixels();
  Screen after = screen();
  if (after.frame == before.frame) return p;
  // Frames came meanwhile: the same list (past its first line, which
  // counts the frames) and the same pixels once more show nothing changed.
  auto listed = [](const std::string& text) { return text.substr(std::min(text.size(), text.find('\n'))); };
  if (!after.valid || listed(after.text) != listed(before.text)) return std::nullopt;
  displaytest::Pixels again = pixels();
  if (again.width != p.width || again.height != p.height || again.rgb != p.rgb) return std::nullopt;
  // The list is read once more after the second picture, or a change that came between the two
  // would go unseen.
  if (listed(screen().text) != listed(before.text)) return std::nullopt;
  return p;
}

displaytest::Pixels Person::picture(const std::string& step) {
  displaytest::Pixels p = pixels();
  keep(p, step);
  return p;
}

// Returns the file's path, or an empty string when no picture could be written; the album's number
// is used up either way.
std::string Person::save(const std::string& step) {
  displaytest::Pixels p = pixels();
  std::string path = album_.next(name_, step);
  return writePng(p, path) ? path : std::string();
}

void Person::keep(const displaytest::Pixels& p, const std::string& step) { writePng(p, album_.next(name_, step)); }

void Person::hideWindow() {
  if (!x_->xdotool({"windowunmap", "--sync", std::to_string(window_)})) fail("xdotool could not hide the window");
}

void Person::showWindow() {
  if (!x_->xdotool({"windowmap", "--sync", std::to_string(window_)})) fail("xdotool could not show the window");
}

// Unlike focusAway, this does not wait for the client to log that it became inactive.
void Person::focusElsewhere() {
  if (!x_->xdotool({"windowfocus", std::to_string(x_->rootWindow())})) fail("xdotool could not move the focus");
}

std::string Person::title() { return x_->title(window_); }

bool Person::urgent() { return x_->urgent(window_); }

const std::string& Person::display() const { return x_->display(); }

std::string Person::clipboard() {
  // xclip waits for the clipboard's owner to answer, so timeout bounds it at 10 s. Its errors are
  // discarded: a failed read and an empty clipboard both give an empty text.
  std::string command = "DISPLAY=" + x_->display() + " timeout 10 xclip -o -selection clipboard 2>/dev/null";
  std::string text;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    pclose(out);
  }
  return text;
}

std::string Person::output() const { return readFile(outputPath_); }

std::string Person::log() const { return readFile(home_ + "/itulvex.log"); }

// "from" is an offset into the whole log, to be taken before the action whose line is awaited; a
// line that began earlier is not found.
void Person::waitLogged(const std::string& line, std::chrono::milliseconds bound, size_t from) {
  if (!testsupport::waitFor([&] { return log().find(line, from) != std::string::npos; }, bound, 50ms))
    fail("the client never logged \"" + line + "\"");
}

bool Person::said(const std::string& line) const { return output().find(line) != std::string::npos; }

void Person::waitSaid(const std::string& line, std::chrono::milliseconds bound, size_t from) {
  if (!testsupport::waitFor([&] { return output().find(line, from) != std::string::npos; }, bound, 50ms))
    fail("the client never said \"" + line + "\"");
}

// Returns the client's exit code, or -1 when none was running, when it had to be killed after 30
// s, or when a signal ended it.
int Person::quit() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  bool ended = testsupport::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30s, 20ms);
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  // A sanitizer's report in the client fails the journey, even one printed
  // as it quit, after every step had passed.
  std::string out = output();
  // The first mark in this order that the output holds is reported, with up to 4000 characters
  // from there. ADD_FAILURE records the failure and goes on, so quit() still returns its code.
  for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "runtime error: "}) {
    size_t at = out.find(mark);
    if (at == std::string::npos) continue;
    ADD_FAILURE() << name_ << "'s client reported:\n" << out.substr(at, 4000);
    break;
  }
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives the client no chance to tidy up, and reaps it here, so the destructor finds pid_ cleared
// and skips quit().
void Person::crash() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// The picture and the list are taken before the throw, while the X server still stands. The
// message carries only the last 3000 characters of the output; the file keeps it all.
void Person::fail(const std::string& what) {
  std::string shot = album_.next(name_, "failed");
  writePng(pixels(), shot);
  std::string out = output();
  if (out.size() > 3000) out = "..." + out.substr(out.size() - 3000);
  throw Stop(name_ + ": " + what + "\npicture: " + shot + "\nwindow:\n" + screen().text + "\noutput:\n" + out);
}

}  // namespace journey
