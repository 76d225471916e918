// What the desktop window costs, on a private X server: time from process
// start to the first frame, CPU of the idle window over 10 s, and frames a
// second while the 1,000-row table is flung with the mouse for 3 s. Not a
// test (the figures depend on the machine); tools/display-bench runs it.
// With --screenshot PATH it writes the window's picture instead.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/RunLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/display/SdlDisplay.h"
#include "tests/platform/ui/display/DemoScreen.h"
#include "tests/platform/ui/display/XServer.h"

namespace {

using namespace platform::ui;
using Clock = std::chrono::steady_clock;

// Seconds since the kernel started this process (clock-tick precision).
double secondsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  double started = std::stod(field) / double(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - started;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The loop as the program runs it (runUntil would wake to check its predicate).
void runFor(double seconds) {
  platform::RunLoop& loop = platform::RunLoop::main();
  loop.postAfter(platform::seconds(seconds), [&loop] { loop.stop(); });
  loop.run();
}

}  // namespace

int main(int argc, char** argv) {
  // --screenshot PATH: the window's picture as a PNG instead of the figures.
  std::string screenshot = argc == 3 && std::string(argv[1]) == "--screenshot" ? argv[2] : "";
  double xStart = secondsSinceProcessStart();
  std::string why;
  auto server = displaytest::XServer::start(&why);
  if (!server) {
    std::fprintf(stderr, "display-bench: %s\n", why.c_str());
    return 77;
  }
  double xReady = secondsSinceProcessStart();
  platform::RunLoop::main().bindToCurrentThread();
  displaytest::DemoScreen screen;
  auto display = SdlDisplay::open({.title = "display bench", .scale = 1}, &why);
  if (!display) {
    std::fprintf(stderr, "display-bench: %s\n", why.c_str());
    return 1;
  }
  platform::RunLoop::main().runUntil([&] { return display->stats().frames > 0; }, platform::seconds(30));
  double firstFrame = secondsSinceProcessStart();
  if (!screenshot.empty()) {
    screen.field->becomeFirstResponder();
    screen.field->userType("1001");
    screen.table->setContentOffset({0, 3 * displaytest::DemoScreen::kRowHeight});
    display->drawNow();
    return writePng(*snapshotScreen(), screenshot) ? 0 : 1;
  }
  std::printf("first frame: %.0f ms after process start, not counting %.0f ms starting Xvfb\n",
              (firstFrame - (xReady - xStart)) * 1000, (xReady - xStart) * 1000);
  std::printf("  first frame drawn in %.1f ms\n", display->stats().lastFrameMs);

  runFor(1);  // let start-up settle
  auto idleFrames = display->stats().frames;
  double cpu0 = cpuSeconds();
  auto wall0 = Clock::now();
  runFor(10);
  double idleCpu = cpuSeconds() - cpu0;
  double idleWall = std::chrono::duration<double>(Clock::now() - wall0).count();
  std::printf("idle: %.2f%% CPU over %.1f s, %llu frames drawn\n", idleCpu / idleWall * 100, idleWall,
              static_cast<unsigned long long>(display->stats().frames - idleFrames));

  // Flings: quick upward and downward drags over the table for 3 s.
  Point o = display->pictureOrigin();
  Rect t = screen.table->frame();
  std::string id = std::to_string(display->nativeWindow());
  auto at = [&](double y) {
    return std::vector<std::string>{"mousemove", "--window", id, std::to_string(int(o.x + t.midX())),
                                    std::to_string(int(o.y + y))};
  };
  std::atomic<bool> stop{false};
  std::thread flinger([&] {
    for (bool up = true; !stop; up = !up) {
      std::vector<std::string> drag = at(up ? t.maxY() - 20 : t.minY() + 20);
      drag.insert(drag.end(), {"mousedown", "1"});
      for (int i = 1; i <= 30; ++i) {
        double y = up ? t.maxY() - 20 - i * (t.height() - 40) / 30 : t.minY() + 20 + i * (t.height() - 40) / 30;
        auto step = at(y);
        drag.insert(drag.end(), step.begin(), step.end());
        drag.insert(drag.end(), {"sleep", "0.01"});
      }
      drag.insert(drag.end(), {"mouseup", "1"});
      server->xdotool(drag);
    }
  });
  auto flingFrames = display->stats().frames;
  double flingCpu0 = cpuSeconds();
  auto fling0 = Clock::now();
  runFor(3);
  double flingWall = std::chrono::duration<double>(Clock::now() - fling0).count();
  auto frames = display->stats().frames - flingFrames;
  double flingCpu = cpuSeconds() - flingCpu0;
  stop = true;
  runFor(1);
  flinger.join();
  std::printf(
      "fling: %.1f frames a second over %.1f s (%llu frames, last %.1f ms to draw, %.0f%% CPU), %d cells built\n",
      double(frames) / flingWall, flingWall, static_cast<unsigned long long>(frames), display->stats().lastFrameMs,
      flingCpu / flingWall * 100, screen.cellsBuilt);
  display.reset();
  return 0;
}
