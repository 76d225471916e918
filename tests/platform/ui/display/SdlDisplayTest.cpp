// The desktop window under a private X server, driven by xdotool as a user
// would: what reaches the views, what the window shows, and that it draws
// only what changed.
#include "platform/ui/display/SdlDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Damage.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TextInput.h"
#include "tests/platform/ui/display/DemoScreen.h"
#include "tests/platform/ui/display/XServer.h"

namespace {

using namespace platform::ui;
using displaytest::DemoScreen;
using displaytest::XServer;

// Most waits end in milliseconds; the bound is for a loaded machine.
constexpr double kWaitSeconds = 10;

class SdlDisplayTest : public ::testing::Test {
 protected:
  // One server for every case of the process: SDL keeps its connection to
  // the display for the life of the process.
  static void SetUpTestSuite() { sharedServer() = XServer::start(&serverProblem()); }
  static void TearDownTestSuite() { sharedServer().reset(); }
  static std::unique_ptr<XServer>& sharedServer() {
    static std::unique_ptr<XServer> server;
    return server;
  }
  static std::string& serverProblem() {
    static std::string why;
    return why;
  }

  void SetUp() override {
    std::string why;
    server_ = sharedServer().get();
    if (!server_) GTEST_SKIP() << serverProblem();
    if (!XServer::haveXdotool()) GTEST_SKIP() << "xdotool is not installed (apt-get install xdotool)";
    platform::RunLoop::main().bindToCurrentThread();
    screen_ = std::make_unique<DemoScreen>();
    display_ = SdlDisplay::open({.title = "display test", .scale = 1}, &why);
    ASSERT_TRUE(display_) << why;
    ASSERT_NE(display_->nativeWindow(), 0u);
    window_ = std::to_string(display_->nativeWindow());
    ASSERT_TRUE(runUntil([&] { return display_->stats().frames > 0; }));
    // No window manager gives it the keyboard: take it.
    server_->xdotool({"windowfocus", window_});
    settle();
  }

  void TearDown() override {
    display_.reset();
    screen_.reset();
    resetKeyboard();
    Application::shared().reset();
  }

  bool runUntil(const std::function<bool()>& done, double seconds = kWaitSeconds) {
    return platform::RunLoop::main().runUntil(done, platform::seconds(seconds));
  }
  // Until the display has taken every event and drawn every change.
  void settle() {
    runUntil([] { return false; }, 0.05);
    runUntil([] { return !damage::isPending(); });
  }

  // xdotool's idea of a point of the screen: window pixels.
  std::vector<std::string> at(Point p) const {
    Point o = display_->pictureOrigin();
    double s = display_->scale();
    return {"mousemove", "--window", window_, std::to_string(int(o.x + p.x * s)), std::to_string(int(o.y + p.y * s))};
  }
  void click(Point p) {
    auto args = at(p);
    args.insert(args.end(), {"click", "1"});
    ASSERT_TRUE(server_->xdotool(args));
  }
  static Point middle(const View& v) { return v.convertPoint({v.bounds().midX(), v.bounds().midY()}, nullptr); }

  XServer* server_ = nullptr;
  std::unique_ptr<DemoScreen> screen_;
  std::unique_ptr<SdlDisplay> display_;
  std::string window_;
};

TEST_F(SdlDisplayTest, ClicksAndTypingReachTheFieldAndTheButton) {
  click(middle(*screen_->field));
  ASSERT_TRUE(runUntil([&] { return screen_->field->isFirstResponder(); }));
  ASSERT_TRUE(server_->xdotool({"type", "--delay", "20", "1001"}));
  EXPECT_TRUE(runUntil([&] { return screen_->field->text() == "1001"; })) << screen_->field->text();

  // A character outside ASCII, from a key of its own, arrives as UTF-8.
  ASSERT_TRUE(server_->addKey("eacute"));
  ASSERT_TRUE(server_->xdotool({"key", "eacute"}));
  EXPECT_TRUE(runUntil([&] { return screen_->field->text() == "1001é"; })) << screen_->field->text();

  // Backspace removes the whole character, not one byte of it.
  ASSERT_TRUE(server_->xdotool({"key", "BackSpace"}));
  EXPECT_TRUE(runUntil([&] { return screen_->field->text() == "1001"; })) << screen_->field->text();

  // Escape ends editing; the text stays.
  ASSERT_TRUE(server_->xdotool({"key", "Escape"}));
  EXPECT_TRUE(runUntil([&] { return !screen_->field->isFirstResponder(); }));
  EXPECT_EQ(screen_->field->text(), "1001");

  click(middle(*screen_->button));
  EXPECT_TRUE(runUntil([&] { return screen_->buttonTaps == 1; }));
  // The button took the tap, not the field.
  EXPECT_EQ(screen_->field->text(), "1001");
}

// Keys of their own for letters of other scripts, as a keyboard layout
// with them has: each arrives as the same UTF-8 in an alert's field as in
// a screen's field, at the caret.
TEST_F(SdlDisplayTest, AnAlertsFieldTakesEveryScriptAsAScreensFieldDoes) {
  for (const char* keysym : {"udiaeresis", "U65E5", "U1F600"}) ASSERT_TRUE(server_->addKey(keysym));
  const std::vector<std::string> keys = {"udiaeresis", "U65E5", "U1F600", "Left", "Left", "Left", "x"};
  const std::string expected = "xü日😀";

  click(middle(*screen_->field));
  ASSERT_TRUE(runUntil([&] { return screen_->field->isFirstResponder(); }));
  std::vector<std::string> args = {"key", "--delay", "20"};
  args.insert(args.end(), keys.begin(), keys.end());
  ASSERT_TRUE(server_->xdotool(args));
  EXPECT_TRUE(runUntil([&] { return screen_->field->text() == expected; })) << screen_->field->text();

  auto alert = std::make_shared<AlertView>("Rename", "", nullptr, "Cancel", std::vector<std::string>{"OK"});
  alert->setAlertViewStyle(AlertView::Style::PlainTextInput);
  alert->show();
  TextField* field = alert->textFieldAtIndex(0);
  ASSERT_TRUE(runUntil([&] { return field->isFirstResponder(); }));
  settle();
  ASSERT_TRUE(server_->xdotool(args));
  EXPECT_TRUE(runUntil([&] { return field->text() == expected; })) << field->text();
  ASSERT_TRUE(server_->xdotool({"key", "Escape"}));
  EXPECT_TRUE(runUntil([&] { return !alert->isVisible(); }));
}

TEST_F(SdlDisplayTest, TabMovesToTheFieldAndCopyPastesThroughTheClipboard) {
  ASSERT_TRUE(server_->xdotool({"key", "Tab"}));
  ASSERT_TRUE(runUntil([&] { return screen_->field->isFirstResponder(); }));
  ASSERT_TRUE(server_->xdotool({"type", "--delay", "20", "abc"}));
  ASSERT_TRUE(runUntil([&] { return screen_->field->text() == "abc"; }));
  ASSERT_TRUE(server_->xdotool({"key", "ctrl+c", "ctrl+v"}));
  EXPECT_TRUE(runUntil([&] { return screen_->field->text() == "abcabc"; })) << screen_->field->text();
}

// What another program reads from the display's clipboard, or puts there
// (xclip, run while the window answers the X server).
std::string runOnDisplay(const std::string& command) {
  std::string text;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    pclose(out);
  }
  return text;
}

TEST_F(SdlDisplayTest, ThePasteboardIsTheDesktopClipboard) {
  if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  const std::string xclip = "DISPLAY=" + server_->display() + " timeout 10 xclip -selection clipboard";
  Pasteboard::general().setString("Lunch at noon?");
  // xclip gives up when an answer is slow to come (a loaded machine): asked
  // again then, as a person pasting again would.
  std::string got;
  for (int attempt = 0; attempt < 3 && got.empty(); ++attempt) {
    auto read = std::async(std::launch::async, [&] { return runOnDisplay(xclip + " -o 2>/dev/null"); });
    ASSERT_TRUE(runUntil([&] { return read.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                         15));
    got = read.get();
  }
  EXPECT_EQ(got, "Lunch at noon?");

  // Copied by another program: the pasteboard reads it.
  runOnDisplay("printf 'from xclip' | " + xclip + " -i >/dev/null 2>&1");
  std::optional<std::string> pasted;
  EXPECT_TRUE(runUntil([&] { return (pasted = Pasteboard::general().string()) == "from xclip"; }, 15))
      << pasted.value_or("(nothing)");
}

TEST_F(SdlDisplayTest, AWindowShownAgainIsActiveOnlyOnceItHasTheFocus) {
  Application& app = Application::shared();
  app.launch();
  ASSERT_TRUE(server_->xdotool({"windowunmap", "--sync", window_}));
  ASSERT_TRUE(runUntil([&] { return app.state() == Application::State::Background; }));
  // Shown while the keyboard's focus is elsewhere: back, but not active,
  // so what comes meanwhile is announced as to a person who is not there.
  ASSERT_TRUE(server_->xdotool({"windowmap", "--sync", window_}));
  ASSERT_TRUE(runUntil([&] { return app.state() != Application::State::Background; }));
  settle();
  EXPECT_EQ(app.state(), Application::State::Inactive);
  ASSERT_TRUE(server_->xdotool({"windowfocus", window_}));
  EXPECT_TRUE(runUntil([&] { return app.state() == Application::State::Active; }));
}

// Another program destroying the window (xdotool's windowclose is
// XDestroyWindow) closes it as its close button would; the X library's own
// error handler would have ended the process mid-session.
TEST_F(SdlDisplayTest, AWindowDestroyedByAnotherProgramClosesAsByItsCloseButton) {
  bool closed = false;
  display_->setOnClose([&] { closed = true; });
  ASSERT_TRUE(server_->xdotool({"windowclose", window_}));
  EXPECT_TRUE(runUntil([&] { return closed; }));
  // Drawing into the lost window and tearing it down end nothing either.
  damage::addAll();
  settle();
  display_.reset();
  runUntil([] { return false; }, 0.2);
}

TEST_F(SdlDisplayTest, WheelAndDragScrollTheTableAndReuseItsCells) {
  TableView& table = *screen_->table;
  int builtAtStart = screen_->cellsBuilt;
  ASSERT_GT(builtAtStart, 10);

  auto args = at(middle(table));
  args.insert(args.end(), {"click", "--repeat", "10", "--delay", "5", "5"});
  ASSERT_TRUE(server_->xdotool(args));
  EXPECT_TRUE(runUntil([&] { return table.contentOffset().y >= 10 * 40; })) << table.contentOffset().y;
  settle();
  EXPECT_EQ(table.contentOffset().y, 10 * 40);
  // The wheel scrolled the table under the pointer, not the screen.
  EXPECT_EQ(screen_->field->frame().y(), 30);

  // A drag upwards moves the content with the pointer.
  double before = table.contentOffset().y;
  Point from = middle(table), to{from.x, from.y - 300};
  auto drag = at({from.x, from.y + 150});
  drag.insert(drag.end(), {"mousedown", "1"});
  for (int i = 1; i <= 10; ++i) {
    auto step = at({from.x, from.y + 150 - 30.0 * i});
    drag.insert(drag.end(), step.begin(), step.end());
  }
  drag.insert(drag.end(), {"mouseup", "1"});
  ASSERT_TRUE(server_->xdotool(drag));
  EXPECT_TRUE(runUntil([&] { return table.contentOffset().y >= before + 250; }))
      << "from " << before << " to " << table.contentOffset().y << " (" << to.y << ")";
  settle();

  // Rows that left the screen gave their cells to the rows that came in.
  EXPECT_GT(screen_->cellsHandedOut, builtAtStart + 10);
  EXPECT_LE(screen_->cellsBuilt, builtAtStart + 2);
  auto rows = table.indexPathsForVisibleRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front().row, 10 * 40 / int(DemoScreen::kRowHeight));
}

TEST_F(SdlDisplayTest, LongPressShowsTheMenuAndAShortClickDoesNot) {
  click(middle(*screen_->holdMe));
  settle();
  EXPECT_TRUE(screen_->menu->isHidden());

  auto press = at(middle(*screen_->holdMe));
  press.insert(press.end(), {"mousedown", "1"});
  ASSERT_TRUE(server_->xdotool(press));
  EXPECT_TRUE(runUntil([&] { return !screen_->menu->isHidden(); }, 3));
  auto handled = display_->stats().eventsHandled;
  ASSERT_TRUE(server_->xdotool({"mouseup", "1"}));
  EXPECT_TRUE(runUntil([&] { return display_->stats().eventsHandled > handled; }));
  EXPECT_FALSE(screen_->menu->isHidden());  // the menu stays once the finger lifts
}

TEST_F(SdlDisplayTest, DoubleClickIsADoubleTapModifierDragsPinchAndRotateAndCtrlClickIsATwoFingerTap) {
  Point p = middle(*screen_->picture);
  auto twice = at(p);
  twice.insert(twice.end(), {"click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(server_->xdotool(twice));
  EXPECT_TRUE(runUntil([&] { return screen_->doubleTaps == 1; }));

  // Ctrl held, a drag upwards by one doubling distance: scale 2; Shift held,
  // a drag rightwards by a quarter-turn distance: a quarter turn. Each
  // arrives while the button is still down.
  struct TwoFingers {
    const char* modifier;
    Point step;  // each of five moves
    double* moving;
    double* ended;
    double expected;
  } drags[] = {
      {"ctrl", {0, -30}, &screen_->pinchMoving, &screen_->pinchScale, 2.0},
      {"shift", {30, 0}, &screen_->rotationMoving, &screen_->rotationEnded, M_PI / 2},
  };
  for (const TwoFingers& d : drags) {
    SCOPED_TRACE(d.modifier);
    Point start{p.x - d.step.x * 2.5, p.y - d.step.y * 2.5};
    auto press = at(start);
    press.insert(press.begin(), {"keydown", d.modifier});
    press.insert(press.end(), {"mousedown", "1"});
    for (int i = 1; i <= 5; ++i) {
      auto step = at({start.x + d.step.x * i, start.y + d.step.y * i});
      press.insert(press.end(), step.begin(), step.end());
    }
    ASSERT_TRUE(server_->xdotool(press));
    EXPECT_TRUE(runUntil([&] { return std::abs(*d.moving - d.expected) < 0.05; })) << *d.moving;
    EXPECT_EQ(*d.ended, 0) << "not over while the button is down";
    ASSERT_TRUE(server_->xdotool({"mouseup", "1", "keyup", d.modifier}));
    EXPECT_TRUE(runUntil([&] { return *d.ended != 0; }));
    EXPECT_NEAR(*d.ended, d.expected, 0.05);
  }
  // Neither was also a tap.
  EXPECT_EQ(screen_->doubleTaps, 1);
  EXPECT_EQ(screen_->twoFingerTaps, 0);

  // A Ctrl-click that does not drag is a two-finger tap, not a pinch.
  const double pinched = screen_->pinchScale;
  auto ctrlClick = at(p);
  ctrlClick.insert(ctrlClick.begin(), {"keydown", "ctrl"});
  ctrlClick.insert(ctrlClick.end(), {"click", "1", "keyup", "ctrl"});
  ASSERT_TRUE(server_->xdotool(ctrlClick));
  EXPECT_TRUE(runUntil([&] { return screen_->twoFingerTaps == 1; }));
  EXPECT_EQ(screen_->pinchScale, pinched);
  EXPECT_EQ(screen_->doubleTaps, 1);
}

// An animation is drawn frame by frame while it runs, at most 60 frames a
// second, and the window is idle again once it has arrived.
TEST_F(SdlDisplayTest, AnimationsAreDrawnInBetweenThenTheWindowIdles) {
  settle();
  auto before = display_->stats().frames;
  bool done = false;
  auto started = std::chrono::steady_clock::now();
  View::animate(
      0.5,
      [&] {
        screen_->holdMe->setCenter({700, 650});
      },
      [&](bool) { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  settle();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto frames = display_->stats().frames - before;
  EXPECT_GE(frames, 8u) << "frames on the way, not only the end";
  EXPECT_LE(double(frames), 60 * seconds + 2);

  // Idle: no frame, and next to no processor time, for half a second.
  auto idleFrames = display_->stats().frames;
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  runUntil([] { return false; }, 0.5);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
  EXPECT_EQ(display_->stats().frames, idleFrames);
  double cpu = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.05) << "an idle window keeps the processor busy";
}

// A view that takes longer to draw than a frame lasts, as every view does
// on a loaded machine under the sanitizers.
class SlowView : public View {
 public:
  using View::View;
  void draw(GraphicsContext& g, const Rect& bounds) const override {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    View::draw(g, bounds);
  }
};

// While an animation's frames each take longer than the frame interval, a
// timer still fires when due, not once the animation is over (a call page
// that closes on a timer, a touch's delay).
TEST_F(SdlDisplayTest, TimersFireOnTimeWhileSlowFramesAnimate) {
  auto slow = make<SlowView>(Rect(40, 300, 200, 200));
  slow->setBackgroundColor(Color::rgb(0.3, 0.5, 0.8));
  screen_->window->addSubview(slow);
  settle();
  auto started = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  bool arrived = false;
  View::animate(2, [&] { slow->setCenter({600, 400}); }, [&](bool) { arrived = true; });
  auto frames = display_->stats().frames;
  double firedAt = -1;
  auto timer = platform::Timer::scheduled(platform::milliseconds(100), false, [&](platform::Timer&) { firedAt = since(); });
  ASSERT_TRUE(runUntil([&] { return firedAt >= 0; }));
  EXPECT_LT(firedAt, 1.0) << "the timer waited for the animation's end";
  EXPECT_FALSE(arrived);
  EXPECT_GT(display_->stats().frames, frames) << "frames are drawn meanwhile";
  ASSERT_TRUE(runUntil([&] { return arrived; }));
  slow->removeFromSuperview();
}

// At another scale, window pixels still land on the views they show.
TEST_F(SdlDisplayTest, ClicksLandWhereTheViewsAreAtAnyScale) {
  display_.reset();
  std::string why;
  display_ = SdlDisplay::open({.title = "display test", .scale = 0.5}, &why);
  ASSERT_TRUE(display_) << why;
  window_ = std::to_string(display_->nativeWindow());
  ASSERT_TRUE(runUntil([&] { return display_->stats().frames > 0; }));
  EXPECT_EQ(display_->scale(), 0.5);
  auto pixels = server_->windowPixels(display_->nativeWindow(), 512, 384);
  EXPECT_EQ(pixels.width, 512);
  click(middle(*screen_->button));
  EXPECT_TRUE(runUntil([&] { return screen_->buttonTaps == 1; }));
}

// The window holds the renderer's picture of the screen (what a PNG
// snapshot of the same screen shows), also after changes it only redrew in
// part: nothing is left where a view was.
TEST_F(SdlDisplayTest, WindowShowsTheRenderersPictureAfterEveryChange) {
  struct Change {
    const char* what;
    std::function<void()> make;
  } changes[] = {
      {"typed",
       [&] {
         click(middle(*screen_->field));
         ASSERT_TRUE(server_->xdotool({"type", "--delay", "20", "1001"}));
         ASSERT_TRUE(runUntil([&] { return screen_->field->text() == "1001"; }));
       }},
      {"moved",
       [&] {
         screen_->holdMe->setCenter({700, 650});
       }},
      {"hidden", [&] { screen_->button->setHidden(true); }},
      {"scrolled",
       [&] {
         auto args = at(middle(*screen_->table));
         args.insert(args.end(), {"click", "--repeat", "3", "5"});
         ASSERT_TRUE(server_->xdotool(args));
         ASSERT_TRUE(runUntil([&] { return screen_->table->contentOffset().y >= 120; }));
       }},
      {"menu shown", [&] { screen_->menu->setHidden(false); }},
  };
  for (const Change& c : changes) {
    c.make();
    settle();
    ImagePtr png = snapshotScreen();
    ASSERT_TRUE(png);
    int width = png->pixelWidth(), height = png->pixelHeight();
    auto got = server_->windowPixels(display_->nativeWindow(), width, height);
    ASSERT_EQ(got.width, width) << c.what;
    ASSERT_EQ(got.height, height) << c.what;
    int differing = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        Color w = png->pixel(x, y);
        uint32_t g = got.at(x, y);
        double channels[3] = {w.r, w.g, w.b};
        for (int i = 0; i < 3; ++i)
          if (std::abs(int(std::lround(channels[i] * 255)) - int((g >> (16 - 8 * i)) & 0xff)) > 2) {
            ++differing;
            break;
          }
      }
    // Equal but for a few edge pixels.
    EXPECT_LT(differing, width * height / 1000) << c.what << ": " << differing << " pixels differ";
  }
}

TEST_F(SdlDisplayTest, RotationKeyAndPortraitWindowTurnTheDevice) {
  ASSERT_TRUE(server_->xdotool({"key", "ctrl+r"}));
  ASSERT_TRUE(runUntil([] { return Application::shared().statusBarOrientation() == Orientation::Portrait; }));
  EXPECT_EQ(Screen::bounds().size, (Size{768, 1024}));
  settle();
  // The window took the portrait shape and shows the portrait screen.
  auto portrait = server_->windowPixels(display_->nativeWindow(), 768, 1024);
  EXPECT_EQ(portrait.width, 768);
  EXPECT_EQ(screen_->window->frame().size, (Size{768, 1024}));

  // A landscape-shaped window turns it back.
  ASSERT_TRUE(server_->xdotool({"windowsize", window_, "1024", "768"}));
  EXPECT_TRUE(runUntil([] { return isLandscape(Application::shared().statusBarOrientation()); }));
  EXPECT_EQ(Screen::bounds().size, (Size{1024, 768}));
}

TEST_F(SdlDisplayTest, DrawsNothingWhileNothingChangesAndOnlyWhatChanged) {
  settle();
  auto before = display_->stats();
  // A still screen for half a second: no frame at all.
  runUntil([] { return false; }, 0.5);
  EXPECT_EQ(display_->stats().frames, before.frames);

  // One label changes: one frame, about the label's area, not the screen's.
  screen_->holdMe->setText("Changed");
  ASSERT_TRUE(runUntil([&] { return display_->stats().frames > before.frames; }));
  runUntil([] { return false; }, 0.2);
  auto after = display_->stats();
  EXPECT_EQ(after.frames, before.frames + 1);
  double drawn = after.pointsDrawn - before.pointsDrawn;
  Rect label = screen_->holdMe->frame();
  EXPECT_GE(drawn, label.width() * label.height());
  EXPECT_LT(drawn, 2 * (label.width() + 4) * (label.height() + 4));
}

}  // namespace
