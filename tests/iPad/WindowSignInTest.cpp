// A person signing in at the client's window: on a private X server the
// client starts with --window and no account on its command line, a first
// start: it shows the introduction pages (and no notice that push
// messages are off: a window run has its own push channel), which wait for
// the person, who swipes to the last page and clicks "Got it"; then the
// login screen waits. xdotool clicks the user-id field and
// types "1001", clicks the password field and types the password, and
// clicks the sign-in button, as a person would with the mouse and keyboard.
// The client registers with kamailio (which then holds a binding for
// "01001": the screen puts the service's leading 0 before a typed id) and
// the operator stand-in, and its window shows the main window: the window's
// pixels, read from the X server, are the picture the renderer drew of the
// same screen. A message then shows on the terminal as in a run with an
// account. SIGTERM then unregisters and ends the run cleanly. A
// refused password leaves the login screen and its alert for another try.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/ui/Image.h"
#include "tests/platform/ui/display/XServer.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/stack/support/RegistrarUser.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using displaytest::Pixels;
using displaytest::XServer;

constexpr char kTypedId[] = "1001";
constexpr char kRegistrarUser[] = "01001";  // the id as the login screen sends it
constexpr char kPeerUser[] = "01002";       // who writes to him
constexpr char kPassword[] = "typed-at-the-window";

// An ASan build starts in seconds; the bounds are for a loaded machine.
// The window client's start to its login screen (fonts, the display, the engine).
constexpr auto kStartBound = 60s;
// The sign-in's registration, web-service answers and the main window's
// first drawing.
constexpr auto kSignInBound = 60s;
constexpr auto kScreenBound = 30s;
// Typed text reaching the field's pixels. Only a click that missed the
// window shows nothing at all, so waiting long costs nothing otherwise; a
// short wait would type the text a second time behind a slow first one.
constexpr auto kTypedBound = 20s;

// The portrait login screen, in points: the input panel's origin and the
// middles of the controls on it (the screen's layout).
struct Spot {
  double x, y;
};
constexpr Spot kInputPanel{225, 350};
constexpr Spot kUserIdField{10 + 252 / 2.0, 12 + 40 / 2.0};
constexpr Spot kPasswordField{10 + 300 / 2.0, 60 + 40 / 2.0};
constexpr Spot kLoginButton{10 + 300 / 2.0, 202 + 46 / 2.0};
// The portrait intro pages, in points of the screen: where a swipe to the
// next page starts and ends, and the last page's "Got it".
constexpr Spot kSwipeFrom{650, 500}, kSwipeTo{100, 500};
constexpr Spot kGotIt{768 / 2.0, 0.85 * 1024 + 30 + 20};
// Where typed text shows: a band through a field's middle.
constexpr Spot kFieldHalfBand{120, 10};
// The tablet's screen in portrait, in points.
constexpr double kScreenWidth = 768, kScreenHeight = 1024;

// The client under test with its output in a file; killed with the test
// process, and on destruction when still running.
class Client : public testsupport::ChildProgram {
 public:
  Client(const std::vector<std::string>& args, std::string logPath)
      : ChildProgram(withBinary(args), std::move(logPath)) {}

  // Whether the client printed `line`, anywhere or after the first `from`
  // bytes of its output.
  bool said(const std::string& line, size_t from = 0) const { return ChildProgram::said("iTulvex: " + line, from); }

 private:
  static std::vector<std::string> withBinary(const std::vector<std::string>& args) {
    std::vector<std::string> words{ITULVEX_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }
};

// How far two pictures of the same size are apart: the pixels with a
// channel off by more than a rounding step, and the largest difference.
struct Difference {
  size_t pixels = 0;
  int largest = 0;
};

class WindowSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v kamailio >/dev/null 2>&1") != 0) GTEST_SKIP() << "kamailio is not installed";
    std::string why;
    server_ = XServer::start(&why);  // DISPLAY now names it
    if (!server_) GTEST_SKIP() << why;
    if (!XServer::haveXdotool()) GTEST_SKIP() << "xdotool is not installed (apt-get install xdotool)";
    char pattern[] = "/tmp/itulvex-window-sign-in-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;

    uint16_t webPort = stacktest::freeLoopbackPort();
    ASSERT_NE(webPort, 0);
    standin_ = stacktest::ProcessPeer::start(
        {OPERATOR_STANDIN, "--host", "127.0.0.1", "--port", std::to_string(webPort), "--account",
         std::string(kRegistrarUser) + ":" + kRegistrarUser + ":" + kPassword + ":127.0.0.1"},
        dir_ + "/standin.log");
    ASSERT_NE(standin_, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return standin_->log().find("listening") != std::string::npos; }, 10s, 20ms))
        << standin_->log();

    stacktest::KamailioOptions options;
    options.users = std::string(kRegistrarUser) + ":" + kPassword + " " + kPeerUser + ":" + kPassword;
    options.registerReply = "X-Web: 127.0.0.1:" + std::to_string(webPort) + "\r\nX-ID: " + kRegistrarUser +
                            "\r\nX-Tag: sws=127.0.0.1;ptt=127.0.0.1;servers=127.0.0.1";
    registrar_ = stacktest::KamailioPeer::start(options, &why);
    ASSERT_NE(registrar_, nullptr) << why;
  }

  void TearDown() override {
    client_.reset();
    registrar_.reset();
    standin_.reset();
    server_.reset();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  std::string describe() const {
    return "client:\n" + (client_ ? client_->log() : "") + "\nkamailio:\n" + (registrar_ ? registrar_->log() : "");
  }

  Pixels grab() { return server_->windowPixels(window_, width_, height_); }

  // Until two reads of the window, a frame or more apart, are the same:
  // whatever was moving (a fade, a slide) has come to rest.
  bool waitUntilStill() {
    Pixels last = grab();
    return testsupport::waitFor(
        [&] {
          Pixels now = grab();
          bool still = !now.rgb.empty() && now.rgb == last.rgb;
          last = std::move(now);
          return still;
        },
        kScreenBound, 100ms);
  }

  // A point of the login panel in window pixels (the picture centred in
  // the window at the largest scale it holds).
  std::pair<double, double> toWindow(Spot spot) const {
    double scale = std::min(width_ / kScreenWidth, height_ / kScreenHeight);
    return {(width_ - kScreenWidth * scale) / 2 + (kInputPanel.x + spot.x) * scale,
            (height_ - kScreenHeight * scale) / 2 + (kInputPanel.y + spot.y) * scale};
  }

  void click(Spot spot) {
    auto [x, y] = toWindow(spot);
    ASSERT_TRUE(server_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(std::lround(x)),
                                  std::to_string(std::lround(y)), "click", "1"}));
  }

  // A point of the whole screen (not of the login panel) in window pixels.
  std::pair<std::string, std::string> onScreen(Spot spot) const {
    auto [x, y] = toWindow({spot.x - kInputPanel.x, spot.y - kInputPanel.y});
    return {std::to_string(std::lround(x)), std::to_string(std::lround(y))};
  }

  // Swipes to each next intro page, then clicks "Got it" on the last one,
  // as a person leaves the pages (there is no other way out).
  void goThroughIntroPages() {
    const std::string w = std::to_string(window_);
    auto [fromX, fromY] = onScreen(kSwipeFrom);
    auto [toX, toY] = onScreen(kSwipeTo);
    for (int page = 0; page < 2; ++page) {
      std::vector<unsigned> before = grab().rgb;
      ASSERT_TRUE(server_->xdotool({"mousemove", "--window", w, fromX, fromY, "mousedown", "1", "mousemove", "--window",
                                    w, toX, toY, "mouseup", "1"}));
      ASSERT_TRUE(testsupport::waitFor([&] { return grab().rgb != before; }, kScreenBound, 50ms))
          << "the swipe did not turn the page; " << describe();
      ASSERT_TRUE(waitUntilStill()) << "the page never came to rest";
    }
    auto [x, y] = onScreen(kGotIt);
    ASSERT_TRUE(server_->xdotool({"mousemove", "--window", w, x, y, "click", "1"}));
  }

  // A band through the middle of the field, as the window shows it.
  std::vector<unsigned> fieldPixels(Spot field) {
    Pixels p = grab();
    std::vector<unsigned> band;
    auto [x0, y0] = toWindow({field.x - kFieldHalfBand.x, field.y - kFieldHalfBand.y});
    auto [x1, y1] = toWindow({field.x + kFieldHalfBand.x, field.y + kFieldHalfBand.y});
    for (int y = std::max(0, int(y0)); y < std::min(p.height, int(y1)); ++y)
      for (int x = std::max(0, int(x0)); x < std::min(p.width, int(x1)); ++x) band.push_back(p.at(x, y));
    return band;
  }

  // Clicks the field and types `text`; what is typed shows in the field.
  // A click that landed before the window took input shows nothing: it is
  // made again (at most three times).
  void typeInto(Spot field, const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::vector<unsigned> before = fieldPixels(field);
      click(field);
      ASSERT_TRUE(server_->xdotool({"type", "--delay", "20", text}));
      if (testsupport::waitFor([&] { return fieldPixels(field) != before; }, kTypedBound, 50ms)) return;
    }
    FAIL() << "typing \"" << text << "\" never showed in the field; " << describe();
  }

  // The window against the renderer's picture of the same screen.
  Difference compare(const Pixels& window, const platform::ui::Image& picture) {
    Difference d;
    double scale = std::min(double(window.width) / picture.pixelWidth(), double(window.height) / picture.pixelHeight());
    int ox = int(std::lround((window.width - picture.pixelWidth() * scale) / 2));
    int oy = int(std::lround((window.height - picture.pixelHeight() * scale) / 2));
    for (int y = 0; y < picture.pixelHeight(); ++y) {
      for (int x = 0; x < picture.pixelWidth(); ++x) {
        int wx = ox + int(x * scale), wy = oy + int(y * scale);
        if (wx >= window.width || wy >= window.height) {
          ++d.pixels;
          continue;
        }
        unsigned shown = window.at(wx, wy);
        platform::ui::Color drawn = picture.pixel(x, y);
        std::array<int, 3> a{int(shown >> 16 & 0xff), int(shown >> 8 & 0xff), int(shown & 0xff)};
        std::array<int, 3> b{int(std::lround(drawn.r * 255)), int(std::lround(drawn.g * 255)),
                             int(std::lround(drawn.b * 255))};
        int worst = 0;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[size_t(c)] - b[size_t(c)]));
        d.largest = std::max(d.largest, worst);
        if (worst > 2) ++d.pixels;
      }
    }
    return d;
  }

  // Starts the client in its window without an account, answers the
  // start-up notice, goes through the intro pages and waits for the login
  // screen to be shown and at rest.
  void startAtLoginScreen() {
    client_ = std::make_unique<Client>(std::vector<std::string>{"--window", "--home", dir_ + "/home", "--realm",
                                                                "127.0.0.1:" + std::to_string(registrar_->port()),
                                                                "--transport", "udp", "--picture", picture()},
                                       dir_ + "/client.log");
    ASSERT_TRUE(client_->started());
    ASSERT_TRUE(testsupport::waitFor([&] { return client_->said("waiting for the sign-in on the login screen"); },
                                     kStartBound, 50ms))
        << describe();
    ASSERT_TRUE(testsupport::waitFor([&] { return (window_ = server_->findWindow("iTulvex", &width_, &height_)) != 0; },
                                     kScreenBound, 20ms))
        << "no window; " << describe();
    ASSERT_GT(height_, width_) << "the login screen is laid out here for portrait";
    // No window manager hands out the keyboard: take it, as a click to a
    // desktop window would.
    ASSERT_TRUE(server_->xdotool({"windowfocus", std::to_string(window_)}));
    ASSERT_TRUE(client_->said("showing the introduction pages")) << describe();
    goThroughIntroPages();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntilStill()) << "the login screen never came to rest";
  }

  // Clicks the sign-in button and waits for the run's verdict: the main
  // window drawn, or the sign-in refused or failed.
  void clickSignIn() {
    size_t from = client_->log().size();
    click(kLoginButton);
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
          return client_->said("main window drawn into", from) || client_->said("registration refused", from) ||
                 client_->said("sign-in failed", from);
        },
        kSignInBound, 50ms))
        << describe();
  }

  // Taps the single button of the alert in the middle of the screen: the
  // alert is the one light box on the dimmed screen, and its button fills
  // the box's last 44 points. The alert has gone when the screen's top is
  // no longer dimmed (its backdrop darkens the whole screen to 0.6).
  void closeAlert() {
    ASSERT_TRUE(waitUntilStill()) << "the alert never came to rest; " << describe();
    int x = width_ / 2, bottom = height_ - 1;
    auto brightness = [](const Pixels& p, int px, int py) {
      unsigned c = p.at(px, py);
      return int((c >> 16 & 0xff) + (c >> 8 & 0xff) + (c & 0xff));
    };
    auto light = [&](const Pixels& p, int y) { return brightness(p, x, y) > 3 * 200; };
    Pixels p = grab();
    ASSERT_FALSE(p.rgb.empty());
    while (bottom > height_ / 2 && !light(p, bottom)) --bottom;
    ASSERT_GT(bottom, height_ / 2) << "no alert in the middle of the screen";
    auto [topX, topY] = onScreen({kScreenWidth / 2, 4});
    const int tx = std::stoi(topX), ty = std::stoi(topY);
    const int dimmed = brightness(p, tx, ty);
    double scale = std::min(width_ / kScreenWidth, height_ / kScreenHeight);
    ASSERT_TRUE(server_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                                  std::to_string(std::lround(bottom - 22 * scale)), "click", "1"}));
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
          Pixels now = grab();
          return !now.rgb.empty() && brightness(now, tx, ty) * 10 > dimmed * 14;
        },
        kScreenBound, 50ms))
        << "the alert stayed";
    ASSERT_TRUE(waitUntilStill()) << "the login screen never came back to rest";
  }

  std::string picture() const { return dir_ + "/main-window.png"; }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<stacktest::ProcessPeer> standin_;
  std::unique_ptr<stacktest::KamailioPeer> registrar_;
  std::unique_ptr<Client> client_;
  std::string dir_;
  unsigned long window_ = 0;
  int width_ = 0, height_ = 0;
};

TEST_F(WindowSignInTest, TypedSignInRegistersAndTheWindowShowsTheMainWindowAsDrawn) {
  startAtLoginScreen();
  if (HasFatalFailure()) return;
  typeInto(kUserIdField, kTypedId);
  typeInto(kPasswordField, kPassword);
  if (HasFatalFailure()) return;
  clickSignIn();
  ASSERT_TRUE(client_->said("registered (")) << describe();
  ASSERT_TRUE(client_->said("main window drawn into " + picture())) << describe();

  // The registrar's side: a binding for the id as the screen sends it
  // ("s:": kamcmd would take the digits for a number).
  std::string lookup = "kamcmd -s unix:" + registrar_->dir() + "/ctl.sock ul.lookup location s:" + kRegistrarUser;
  std::string binding = testsupport::commandOutput(lookup);
  EXPECT_NE(binding.find("sip:" + std::string(kRegistrarUser) + "@"), std::string::npos) << binding;

  ASSERT_TRUE(waitUntilStill()) << "the main window never came to rest";
  Pixels shown = grab();
  auto drawn = platform::ui::Image::fromFile(picture());
  ASSERT_TRUE(drawn) << "cannot read " << picture();
  ASSERT_FALSE(shown.rgb.empty());
  Difference d = compare(shown, *drawn);
  size_t total = size_t(drawn->pixelWidth()) * size_t(drawn->pixelHeight());
  // Equal within a small tolerance: a few pixels of rounding at most.
  EXPECT_LE(d.pixels, total / 1000) << d.pixels << " of " << total << " pixels differ (by up to " << d.largest
                                    << "); the window is " << width_ << "x" << height_ << ", the picture "
                                    << drawn->pixelWidth() << "x" << drawn->pixelHeight();

  // A message reaches the terminal too, though no account was given there.
  const std::string text = "Lunch at noon?";
  std::string request = "MESSAGE sip:" + std::string(kRegistrarUser) +
                        "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-window-" +
                        std::to_string(getpid()) + "\r\nMax-Forwards: 70\r\nFrom: <sip:01002@127.0.0.1>;tag=w\r\nTo: <sip:" +
                        kRegistrarUser + "@127.0.0.1>\r\nCall-ID: window-" + std::to_string(getpid()) +
                        "@127.0.0.1\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(text.size()) + "\r\n\r\n" + text;
  // 01002 sends it as himself: the registrar relays no forged sender.
  EXPECT_EQ(stacktest::sendAsUser(registrar_->port(), request, kPeerUser, kPassword, 10s), 200) << registrar_->log();
  EXPECT_TRUE(testsupport::waitFor([&] { return client_->said("message from 01002: " + text); },
                                   kScreenBound, 50ms))
      << describe();

  EXPECT_EQ(client_->terminate(20s), 0) << describe();
  EXPECT_TRUE(client_->said("unregistered (200 OK)")) << describe();
}

// A person who mistypes the password reads the alert, closes it, corrects
// the password and signs in: the refusal does not end the run.
TEST_F(WindowSignInTest, RefusedSignInLeavesTheLoginScreenForAnotherTry) {
  const std::string wrong = "not-the-password";
  startAtLoginScreen();
  if (HasFatalFailure()) return;
  typeInto(kUserIdField, kTypedId);
  typeInto(kPasswordField, wrong);
  if (HasFatalFailure()) return;
  clickSignIn();
  ASSERT_TRUE(client_->said("registration refused (401")) << describe();

  closeAlert();
  if (HasFatalFailure()) return;
  // The password field keeps what was typed: erase it, then type the right one.
  click(kPasswordField);
  ASSERT_TRUE(server_->xdotool({"key", "--repeat", std::to_string(wrong.size()), "--delay", "10", "BackSpace"}));
  typeInto(kPasswordField, kPassword);
  if (HasFatalFailure()) return;
  clickSignIn();
  ASSERT_TRUE(client_->said("main window drawn into " + picture())) << describe();
  EXPECT_EQ(client_->terminate(20s), 0) << describe();
}

}  // namespace
