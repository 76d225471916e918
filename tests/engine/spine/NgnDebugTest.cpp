/*
 * Checks two helpers against the platform: the debug sink that turns stack messages into platform
 * log lines, and the rectangle functions that present screen geometry in the user's orientation.
 * The log tests write through the helper and search the environment's captured log. The geometry
 * tests first call the pure conversion with fixed inputs, then drive the same rules through the
 * shared device and application objects, whose version, orientation and status bar must be set
 * before the rectangles are read.
 */
#include "engine/services/impl/Ngn_Debug.h"

#include "engine/services/impl/NgnScreenUtils.h"
#include "platform/Device.h"
#include "platform/ui/Application.h"
#include "tests/support/PlatformTestEnv.h"

using platform::test::PlatformTest;

TEST_F(PlatformTest, StackLinesReachThePlatformLog) {
  Ngn_Debug debug;
  EXPECT_EQ(debug.debug_info("plain\n"), 0);
  EXPECT_EQ(debug.debug_fatal("gone"), 0);
  EXPECT_TRUE(env.logContains("INFOplain"));
  EXPECT_TRUE(env.logContains("FATAL gone"));

  // The stack's level and callback are global, while `debug` is a local: the callback is cleared
  // before `debug` goes out of scope, and the level read here is put back for later tests.
  int level = stack::debugLevel();
  stack::setDebugLevel(4);
  stack::setDebugCallback(debug.callback());
  STACK_INFO("hello %d", 7);
  STACK_ERROR("broken");
  stack::setDebugCallback({});
  stack::setDebugLevel(level);
  EXPECT_TRUE(env.logContains("INFO*INFO: hello 7"));
  EXPECT_TRUE(env.logContains("ERROR ***ERROR: function: "));
}

TEST_F(PlatformTest, ScreenRectsAsTheUserSeesThem) {
  NgnRect portrait{0, 0, {768, 1024}};
  // Before 8.0, orientations 3 and 4 swap width with height, while 1 leaves the rectangle as it
  // is.
  EXPECT_EQ(NgnScreenUtils::orientedRect(portrait, "7.1", 3), (NgnRect{0, 0, {1024, 768}}));
  EXPECT_EQ(NgnScreenUtils::orientedRect(portrait, "7.1", 4).size, (NgnSize{1024, 768}));
  EXPECT_EQ(NgnScreenUtils::orientedRect(portrait, "7.1", 1), portrait);
  EXPECT_EQ(NgnScreenUtils::orientedRect(portrait, "8.0", 3), portrait);
  // The origin swaps along with the size: x 20, y 0 becomes x 0, y 20, and 748 by 1024 becomes
  // 1024 by 748.
  EXPECT_EQ(NgnScreenUtils::orientedRect(NgnRect{20, 0, {748, 1024}}, "6", 4), (NgnRect{0, 20, {1024, 748}}));

  NgnScreenUtils::LogRect(portrait, "screen");
  NgnScreenUtils::LogSize(portrait.size, "size");
  EXPECT_TRUE(env.logContains("screen: [0.000000, 0.000000, 768.000000, 1024.000000]"));
  EXPECT_TRUE(env.logContains("size: [768.000000, 1024.000000]"));
}

// The main screen's rectangles as the user sees them, over the screen layer:
// the old platform reports portrait coordinates in landscape too.
TEST_F(PlatformTest, MainScreenRectsInBothOrientations) {
  using platform::ui::Orientation;
  // One screen state and the four rectangles it must give. A visible status bar takes 20 from the
  // height, so 768 becomes 748 in landscape; a hidden one gives an empty rectangle and leaves the
  // application the full bounds. The native bounds stay portrait throughout.
  struct Case {
    const char* version;
    Orientation orientation;
    bool statusBarHidden;
    NgnRect bounds, application, statusBar, native;
  } cases[] = {
      {"17.0",
       Orientation::Portrait,
       false,
       {0, 0, {768, 1024}},
       {0, 20, {768, 1004}},
       {0, 0, {768, 20}},
       {0, 0, {768, 1024}}},
      {"17.0",
       Orientation::LandscapeRight,
       false,
       {0, 0, {1024, 768}},
       {0, 20, {1024, 748}},
       {0, 0, {1024, 20}},
       {0, 0, {768, 1024}}},
      {"17.0", Orientation::LandscapeLeft, true, {0, 0, {1024, 768}}, {0, 0, {1024, 768}}, {}, {0, 0, {768, 1024}}},
      {"7.1",
       Orientation::Portrait,
       false,
       {0, 0, {768, 1024}},
       {0, 20, {768, 1004}},
       {0, 0, {768, 20}},
       {0, 0, {768, 1024}}},
      {"7.1",
       Orientation::LandscapeLeft,
       false,
       {0, 0, {1024, 768}},
       {0, 20, {1024, 748}},
       {0, 0, {1024, 20}},
       {0, 0, {768, 1024}}},
  };
  platform::ui::Application& app = platform::ui::Application::shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " orientation " + std::to_string(static_cast<int>(c.orientation)));
    platform::Device::current().setSystemVersion(c.version);
    app.setStatusBarOrientation(c.orientation);
    app.setStatusBarHidden(c.statusBarHidden);
    EXPECT_EQ(NgnScreenUtils::screenBounds(), c.bounds);
    EXPECT_EQ(NgnScreenUtils::applicationFrame(), c.application);
    EXPECT_EQ(NgnScreenUtils::statusBarFrame(), c.statusBar);
    EXPECT_EQ(NgnScreenUtils::nativeScreenBounds(), c.native);
  }
  // The application object is shared by the whole process, so its orientation and status bar must
  // not leak into the next test.
  app.reset();
}
