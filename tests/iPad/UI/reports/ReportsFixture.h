// What the video report tests share: a fresh platform on a virtual clock
// with the bundle's resources, the store's folders, movies made by the
// movie writer, and the report screen at the bottom of a navigation in a
// key window.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "iPad/UI/reports/MVideoInfo.h"
#include "iPad/UI/reports/PageController.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "platform/video/ImagePicker.h"
#include "platform/video/MovieAsset.h"
#include "platform/video/VideoView.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"

namespace reportstest {

namespace fs = std::filesystem;

class ReportsTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    env.setResources(fs::path(ITULVEX_SOURCE_DIR) / "resources");
    env.echoLog(false);
  }
  void TearDown() override {
    window.reset();
    nav.reset();
    screen.reset();
    platform::dispatch::drainGlobal();
  }
  static fs::path pending(const std::string& name = {}) {
    return platform::paths::documents() / MVideoInfo::kPendingFolder / name;
  }
  static fs::path uploaded(const std::string& name = {}) {
    return platform::paths::documents() / MVideoInfo::kUploadedFolder / name;
  }
  // A file of `size` bytes (a counting pattern, so parts can be checked).
  static std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
  }
  static void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A real movie of `seconds` (frames one second apart, or a tenth).
  static void movie(const fs::path& path, int frames, double frameSeconds) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::video::writeTestMovie(path, frames, frameSeconds));
  }
  void showScreen() {
    screen = std::make_shared<PageController>();
    nav = std::make_shared<platform::ui::NavigationController>(screen);
    window = std::make_shared<platform::ui::Window>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ui.settle();
  }
  // Lets the descriptions finish and the screen redraw.
  void describeAll() {
    platform::dispatch::drainGlobal();
    env.runUntilIdle();
    ui.settle();
  }
  void picture(const std::string& name) {
    auto path = env.root() / (name + ".png");
    ASSERT_TRUE(ui.screenshot(path));
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      fs::copy_file(path, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing);
  }

  // The picker the screen presented, if any.
  platform::video::ImagePickerController* picker() {
    return dynamic_cast<platform::video::ImagePickerController*>(screen->presentedViewController());
  }
  // Waits for the presented camera's live picture under its record button.
  bool waitForLivePicture() {
    return testsupport::waitFor([&] {
      ui.settle();
      return picker() && picker()->previewView() && picker()->previewView()->frameCount() >= 2;
    });
  }

  platform::ui::testing::UiHarness ui;
  std::shared_ptr<PageController> screen;
  std::shared_ptr<platform::ui::NavigationController> nav;
  std::shared_ptr<platform::ui::Window> window;
};

}  // namespace reportstest
