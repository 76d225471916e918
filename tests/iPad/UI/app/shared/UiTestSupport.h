// What the screen tests of the shared widgets have in common: a platform
// on a virtual clock, the screen harness, the application's resources, and
// pictures of the screen kept in the test's folder (and copied to
// $ITULVEX_UI_PICTURES when set, to look at).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace ui_shared_test {

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() { env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources"); }

  // Draws the screen into <test folder>/<name>.png; returns the picture.
  platform::ui::ImagePtr picture(const std::string& name) {
    std::filesystem::path png = env.root() / (name + ".png");
    auto shot = ui.screenshot(png);
    EXPECT_TRUE(std::filesystem::exists(png)) << png;
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    return shot;
  }

  platform::test::PlatformTestEnv env;
  platform::ui::testing::UiHarness ui;
};

}  // namespace ui_shared_test
