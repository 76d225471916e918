/*
 * Checks the path of a decoded picture from the stack's consumer plug-in through the GL consumer
 * into the view, and the view's own colour conversion. Handing over a picture draws nothing by
 * itself: the view draws when its display link fires, which needs startAnimation(), an active
 * application and time moved on with env.advance(). The tests therefore compare frameCount()
 * before and after advancing, and read pixels from currentPicture(), whose bytes are in the order
 * blue, green, red, alpha.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/media/NgnProxyVideoConsumerGL.h"
#include "engine/media/iOSGLView.h"
#include "platform/ui/Application.h"
#include "platform/video/FrameSource.h"
#include "stack/media/ProxyPlugins.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::video::PixelBuffer;
using platform::video::PixelFormat;
using platform::video::TestPatternSource;

class GLConsumerTest : public platform::test::PlatformTest {
 protected:
  // The application must be active, as the view does not draw otherwise.
  void SetUp() override {
    platform::ui::Application::shared().reset();
    platform::ui::Application::shared().becomeActive();
  }
  void TearDown() override { platform::ui::Application::shared().reset(); }
};

// Gives the test pattern's picture number index as tightly packed NV12: the luma plane, then the
// interleaved chroma pairs.
std::vector<uint8_t> nv12Pattern(int w, int h, int index) {
  static TestPatternSource pattern;
  auto b = PixelBuffer::create(PixelFormat::NV12, w, h);
  pattern.render(*b, index);
  return b->packedBytes();
}

TEST_F(GLConsumerTest, Nv12PicturesAreDrawnAtTheDisplayRate) {
  ProxyVideoConsumer::setDefaultChroma(tmedia_chroma_nv12);
  auto plugin = ProxyPluginMgr::make<ProxyVideoConsumer>();
  // The default is shared by the whole process, so it is put back as soon as the plug-in has been
  // made.
  ProxyVideoConsumer::setDefaultChroma(tmedia_chroma_rgb32);
  auto consumer = NgnProxyVideoConsumerGL::initWithId(plugin->getId(), plugin.get());
  auto view = std::make_shared<iOSGLView>(platform::ui::Rect(0, 0, 160, 120));
  ASSERT_TRUE(view->renderingEnabled());
  consumer->setDisplay(view);
  ASSERT_EQ(plugin->prepare(161, 121, 30), 0);
  EXPECT_EQ(view->fps(), 30);
  view->startAnimation();

  // Odd sizes: the chroma rounds up.
  auto picture = nv12Pattern(161, 121, 0);
  // 161 x 121 is 19481 luma bytes; the chroma is 81 x 61 pairs, 9882 bytes, which makes 29363 in
  // all.
  ASSERT_EQ(picture.size(), tmedia_chroma_size(tmedia_chroma_nv12, 161, 121));
  ASSERT_EQ(plugin->consume(picture.data(), picture.size(), 161, 121), 0);
  EXPECT_EQ(view->frameCount(), 0u) << "drawn by the display link, not by the decoder";
  // At 30 frames a second a frame is due about every 33 ms, so 40 ms covers at least one.
  env.advance(platform::milliseconds(40));
  ASSERT_GE(view->frameCount(), 1u);
  auto shown = view->currentPicture();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 161);
  // Row 4, column 30. Eight bars across 161 pixels are about 20 wide, so column 30 is the middle
  // of the second bar. Yellow shows as high red (index 2) and low blue (index 0).
  const uint8_t* yellow = shown->bgra.data() + (4 * 161 + 30) * 4;  // bar 1
  EXPECT_GT(yellow[2], 200);
  EXPECT_LT(yellow[0], 40);

  // A new size reaches the view too.
  auto larger = nv12Pattern(320, 240, 1);
  // The size changes with the picture alone, without another prepare().
  ASSERT_EQ(plugin->consume(larger.data(), larger.size(), 320, 240), 0);
  env.advance(platform::milliseconds(40));
  EXPECT_EQ(view->currentPicture()->width, 320);
  EXPECT_EQ(consumer->width(), 320);

  // Inactive application: no drawing.
  const uint64_t drawn = view->frameCount();
  platform::ui::Application::shared().resignActive();
  env.advance(platform::milliseconds(200));
  EXPECT_EQ(view->frameCount(), drawn);
  platform::ui::Application::shared().becomeActive();

  view->stopAnimation();
  EXPECT_FALSE(view->isAnimating());
  auto cleared = view->currentPicture();
  ASSERT_TRUE(cleared);
  // The zeroed buffer: one flat colour instead of the pattern.
  EXPECT_EQ(std::memcmp(cleared->bgra.data(), cleared->bgra.data() + 4 * (320 * 120 + 160), 4), 0);
  plugin->consume(larger.data(), larger.size(), 320, 240);
  env.advance(platform::milliseconds(200));
  // The one extra frame is the cleared picture drawn by stopAnimation(); the picture consumed
  // afterwards adds none.
  EXPECT_EQ(view->frameCount(), drawn + 1) << "not animating: nothing more is drawn";
  plugin->stop();
}

// The view turns NV12 into RGB with the BT.601 video-range matrix: the
// primaries as a camera codes them come out as full primaries (the
// matrix of the view's original shader would show red as 220, 41, 0).
TEST_F(GLConsumerTest, Nv12ColoursFollowBt601VideoRange) {
  // Worked for red (81, 90, 240): R = 1.164 * 65 + 1.596 * 112, about 254; G = 75.7 + 14.9 - 91.1
  // and B = 75.7 - 76.6 both fall just below 0 and are clamped. The tolerance of 3 used below
  // takes up such rounding.
  struct Case {
    const char* name;
    uint8_t y, u, v;
    int r, g, b;
  } cases[] = {
      {"red", 81, 90, 240, 255, 0, 0},   {"green", 145, 54, 34, 0, 255, 0},
      {"blue", 41, 240, 110, 0, 0, 255}, {"white", 235, 128, 128, 255, 255, 255},
      {"black", 16, 128, 128, 0, 0, 0},  {"grey", 126, 128, 128, 128, 128, 128},
  };
  const int w = 16, h = 16;
  auto view = std::make_shared<iOSGLView>(platform::ui::Rect(0, 0, w, h));
  ASSERT_TRUE(view->renderingEnabled());
  view->startAnimation();
  for (const Case& c : cases) {
    std::vector<uint8_t> nv12(w * h, c.y);
    // One chroma pair serves four pixels: 64 pairs for the 256 luma bytes, 384 bytes in all.
    for (int i = 0; i < w * h / 4; ++i) {
      nv12.push_back(c.u);
      nv12.push_back(c.v);
    }
    const uint64_t before = view->frameCount();
    view->setBufferYUV(nv12.data(), nv12.size(), w, h);
    env.advance(platform::milliseconds(100));
    // Without a new frame, the pixel read next would still be the previous case's colour.
    ASSERT_GT(view->frameCount(), before) << c.name;
    auto shown = view->currentPicture();
    ASSERT_TRUE(shown);
    const uint8_t* px = shown->bgra.data() + ((h / 2) * w + w / 2) * 4;
    EXPECT_NEAR(px[2], c.r, 3) << c.name;
    EXPECT_NEAR(px[1], c.g, 3) << c.name;
    EXPECT_NEAR(px[0], c.b, 3) << c.name;
  }
  view->stopAnimation();
}

TEST_F(GLConsumerTest, AViewWithoutContextStaysEmptyAndTheProcessGoesOn) {
  // An empty rectangle leaves the view without a context. The calls that follow must then do
  // nothing, with no frame counted and no picture kept.
  auto view = std::make_shared<iOSGLView>(platform::ui::Rect());
  EXPECT_FALSE(view->renderingEnabled());
  EXPECT_TRUE(env.logContains("Failed to initialize OpenGLES 2.0 context"));
  EXPECT_TRUE(env.logContains("VideoView: rendering disabled"));
  view->startAnimation();
  auto picture = nv12Pattern(64, 48, 0);
  view->setBufferYUV(picture.data(), picture.size(), 64, 48);
  env.advance(platform::milliseconds(100));
  EXPECT_EQ(view->frameCount(), 0u);
  EXPECT_FALSE(view->currentPicture());
  view->stopAnimation();
}

TEST_F(GLConsumerTest, RefusesWithoutAStackPluginAndShortPictures) {
  auto plugin = ProxyPluginMgr::make<ProxyVideoConsumer>();
  auto consumer = NgnProxyVideoConsumerGL::initWithId(plugin->getId(), plugin.get());
  EXPECT_EQ(consumer->prepareWithWidth(0, 10, 15), -1);
  EXPECT_TRUE(env.logContains("resizeBitmapContextWithWidth:0 andHeight:10 has failed"));
  EXPECT_EQ(consumer->consumeFrame(nullptr), -1);
  auto view = std::make_shared<iOSGLView>(platform::ui::Rect(0, 0, 64, 48));
  consumer->setDisplay(view);
  view->startAnimation();
  ASSERT_EQ(consumer->prepareWithWidth(64, 48, 15), 0);
  auto picture = nv12Pattern(64, 48, 0);
  // A full 64 x 48 picture takes 4608 bytes, and this frame claims 4598.
  ProxyVideoFrame shortFrame(picture.data(), static_cast<unsigned>(picture.size() - 10), 64, 48);
  // The result is 0 although the picture is dropped, so only the frame count shows that it was
  // refused.
  EXPECT_EQ(consumer->consumeFrame(&shortFrame), 0);
  env.advance(platform::milliseconds(100));
  EXPECT_EQ(view->frameCount(), 0u) << "a short picture is not shown";
  // Once invalidated, the consumer answers a request to copy its buffer with -1.
  consumer->makeInvalidate();
  EXPECT_EQ(consumer->bufferCopiedWithSize(1, 1), -1);
  view->stopAnimation();
}

}  // namespace
