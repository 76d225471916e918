#include "platform/video/VideoView.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/Damage.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/video/FrameSource.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::video {
namespace {

using platform::test::PlatformTest;

class VideoViewTest : public PlatformTest {};

// Colour of the PNG at (x, y).
Rgb pngAt(const std::vector<uint8_t>& rgba, int w, int x, int y) {
  const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
  return Rgb{p[0], p[1], p[2]};
}

TEST_F(VideoViewTest, WritesThePatternItShowsAsPng) {
  TestPatternSource pattern;
  for (auto format : {PixelFormat::NV12, PixelFormat::UYVY, PixelFormat::BGRA}) {
    SCOPED_TRACE(fourCC(format));
    VideoView view;
    auto b = PixelBuffer::create(format, 160, 96);
    pattern.render(*b, 0);
    ASSERT_TRUE(view.setPixelBuffer(*b));
    EXPECT_EQ(view.frameCount(), 1u);
    const auto path = env.root() / (std::string(fourCC(format)) + ".png");
    std::string error;
    ASSERT_TRUE(view.writePng(path, &error)) << error;

    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(readPng(path, rgba, w, h));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 96);
    size_t dark = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) dark += rgba[i] < 30 && rgba[i + 1] < 30 && rgba[i + 2] < 30;
    EXPECT_LT(dark, rgba.size() / 4 / 4) << "mostly black";
    for (int bar = 0; bar < 8; ++bar) {
      Rgb got = pngAt(rgba, w, bar * 20 + 10, 4), want = TestPatternSource::kBars[bar];
      EXPECT_NEAR(got.r, want.r, 6) << "bar " << bar;
      EXPECT_NEAR(got.g, want.g, 6) << "bar " << bar;
      EXPECT_NEAR(got.b, want.b, 6) << "bar " << bar;
    }
  }
}

TEST_F(VideoViewTest, PngFollowsTheOrientation) {
  TestPatternSource pattern;
  auto b = PixelBuffer::create(PixelFormat::BGRA, 80, 40);
  pattern.render(*b, 0);
  VideoView view;
  view.setPixelBuffer(*b, ImageOrientation::Right);
  auto picture = view.currentPicture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->orientation, ImageOrientation::Right);
  const auto path = env.root() / "right.png";
  ASSERT_TRUE(view.writePng(path));
  std::vector<uint8_t> rgba;
  int w, h;
  ASSERT_TRUE(readPng(path, rgba, w, h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 80);
  // Turned clockwise: the first (white) bar is along the top, the last
  // (black) along the bottom.
  EXPECT_GT(pngAt(rgba, w, 2, 2).r, 200);
  EXPECT_LT(pngAt(rgba, w, 2, 77).r, 30);

  view.setOrientation(ImageOrientation::Down);
  ASSERT_TRUE(view.writePng(path));
  ASSERT_TRUE(readPng(path, rgba, w, h));
  EXPECT_EQ(w, 80);
  EXPECT_LT(pngAt(rgba, w, 2, 2).r, 30);  // the black bar is now on the left

  view.clear();
  EXPECT_FALSE(view.currentPicture());
  std::string error;
  EXPECT_FALSE(view.writePng(path, &error));
  EXPECT_EQ(error, "no picture");
  view.setPixelBuffer(*b);
  EXPECT_FALSE(view.writePng(env.root() / "no" / "such" / "folder.png", &error));
}

TEST_F(VideoViewTest, RenderingFailureSwitchesRenderingOffAndLogs) {
  // A context that cannot be made.
  VideoView noArea{platform::ui::Rect()};
  EXPECT_FALSE(noArea.initialize());
  EXPECT_FALSE(noArea.renderingEnabled());
  EXPECT_TRUE(env.logContains("VideoView: rendering disabled: the view has no area"));
  std::vector<uint8_t> nv12(64 * 48 * 3 / 2, 128);
  EXPECT_FALSE(noArea.renderNv12(nv12.data(), nv12.size(), 64, 48));
  EXPECT_EQ(noArea.frameCount(), 0u);

  // A picture that cannot be drawn: the view stops drawing, the process goes on.
  VideoView view;
  ASSERT_TRUE(view.initialize());
  ASSERT_TRUE(view.renderNv12(nv12.data(), nv12.size(), 64, 48));
  view.failNextRenderForTesting();
  EXPECT_FALSE(view.renderNv12(nv12.data(), nv12.size(), 64, 48));
  EXPECT_FALSE(view.renderingEnabled());
  EXPECT_TRUE(env.logContains("VideoView: rendering disabled: a picture could not be drawn"));
  EXPECT_FALSE(view.renderNv12(nv12.data(), nv12.size(), 64, 48));
  EXPECT_EQ(view.frameCount(), 1u);
  ASSERT_TRUE(view.currentPicture());  // the last good picture stays

  // NV12 needs a context; a short picture is refused without switching off.
  VideoView noContext;
  EXPECT_FALSE(noContext.renderNv12(nv12.data(), nv12.size(), 64, 48));
  VideoView ready;
  ready.initialize();
  EXPECT_FALSE(ready.renderNv12(nv12.data(), nv12.size() - 1, 64, 48));
  EXPECT_TRUE(ready.renderingEnabled());
}

TEST_F(VideoViewTest, SetImageCopiesThePicture) {
  std::vector<uint8_t> bgra(8 * 2 * 4 + 8, 0);  // 8x2 with 4 bytes of padding per row
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 8; ++x) bgra[r * 36 + x * 4 + 2] = static_cast<uint8_t>(x * 30);
  VideoView view;
  ASSERT_TRUE(view.setImage(bgra.data(), 8, 2, 36, ImageOrientation::Up));
  std::fill(bgra.begin(), bgra.end(), 0xEE);  // the caller reuses its memory
  auto picture = view.currentPicture();
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->bgra.size(), 8u * 2 * 4);
  EXPECT_EQ(picture->bgra[7 * 4 + 2], 210);
  EXPECT_EQ(picture->bgra[8 * 4 + 7 * 4 + 2], 210);
  EXPECT_FALSE(view.setImage(bgra.data(), 8, 2, 16, ImageOrientation::Up));  // rows too short
  EXPECT_FALSE(view.setImage(nullptr, 8, 2, 32, ImageOrientation::Up));
}

TEST_F(VideoViewTest, ScreenRendererPaintsThePicture) {
  TestPatternSource pattern;
  auto b = PixelBuffer::create(PixelFormat::NV12, 160, 120);
  pattern.render(*b, 0);
  auto view = std::make_shared<VideoView>(platform::ui::Rect(0, 0, 80, 60));
  view->setPixelBuffer(*b);
  auto shot = platform::ui::snapshot(*view);
  ASSERT_TRUE(shot);
  // Scaled by half: bar 1 (yellow) around x = 15, bar 6 (blue) around x = 65.
  auto yellow = shot->pixel(15, 5), blue = shot->pixel(65, 5);
  EXPECT_GT(yellow.r, 0.8);
  EXPECT_GT(yellow.g, 0.8);
  EXPECT_LT(yellow.b, 0.2);
  EXPECT_LT(blue.r, 0.2);
  EXPECT_GT(blue.b, 0.8);
}

// A window draws only what changed: each picture, set on whatever thread
// decodes it, marks the view's place on the screen for the window to draw
// again, whether or not anything else of the screen changes.
TEST_F(VideoViewTest, EachPictureMarksTheViewForTheWindowToDraw) {
  namespace ui = platform::ui;
  auto window = ui::make<ui::Window>(ui::Screen::bounds());
  auto view = ui::make<VideoView>(ui::Rect(40, 60, 320, 240));
  window->addSubview(view);
  window->makeKeyAndVisible();
  env.runUntilIdle();
  int wakes = 0;
  ui::damage::track([&wakes] { ++wakes; });
  ui::damage::take();
  TestPatternSource pattern;
  auto b = PixelBuffer::create(PixelFormat::NV12, 160, 120);
  for (int picture = 0; picture < 3; ++picture) {
    SCOPED_TRACE(picture);
    pattern.render(*b, picture);
    std::thread decoder([&] { EXPECT_TRUE(view->setPixelBuffer(*b)); });
    decoder.join();
    env.runUntilIdle();
    auto marked = ui::damage::take();
    bool covered = false;
    for (const ui::Rect& r : marked) covered = covered || r.contains(ui::Rect(40, 60, 320, 240));
    EXPECT_TRUE(covered) << marked.size() << " rectangles marked";
  }
  EXPECT_GE(wakes, 3);
  ui::damage::track(nullptr);
}

}  // namespace
}  // namespace platform::video
