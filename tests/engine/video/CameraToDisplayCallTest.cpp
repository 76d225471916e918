// A video call between two of the stack's video sessions (H.264 over UDP on
// loopback): the camera's pictures reach the far side's display through the
// proxy plug-ins, by the software encoder or the hardware producer.
#include <gtest/gtest.h>

#include <thread>

#include "engine/media/NgnProxyPluginMgr.h"
#include "engine/media/NgnProxyVideoConsumer.h"
#include "engine/media/NgnProxyVideoProducer.h"
#include "platform/ui/Application.h"
#include "platform/video/FrameSource.h"
#include "platform/video/VideoView.h"
#include "stack-extensions/media/h264/H264Codec.h"
#include "tests/stack/video/VideoLoopback.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"

namespace {

using platform::video::CaptureDevice;
using platform::video::CaptureDevices;
using platform::video::CapturePosition;
using platform::video::PixelFormat;
using platform::video::TestPatternSource;

// The parameter chooses the sending path: false for the software encoder, true for the hardware
// producer.
class CameraToDisplayCallTest : public platform::test::PlatformTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Replaces process-wide state: the codec registry is cut down to baseline H.264, so the two
  // sessions have no other codec to agree on, and the camera becomes a 640x480 test pattern.
  void SetUp() override {
    platform::ui::Application::shared().reset();
    NgnProxyPluginMgr::initialize();
    saved_ = media::video_codec_registry::all();
    media::video_codec_registry::clear();
    media::video_codec_registry::add(&media::codecs::h264Base());
    CaptureDevices::install(std::make_shared<CaptureDevice>(
        "front", CapturePosition::Front, std::make_unique<TestPatternSource>(0), PixelFormat::NV12, 640, 480));
  }
  // The registry is emptied first, or the H.264 entry added by SetUp would stay beside the saved
  // ones.
  void TearDown() override {
    media::video_codec_registry::clear();
    for (auto* p : saved_) media::video_codec_registry::add(p);
    CaptureDevices::reset();
  }
  // The main loop runs only when the test drives it, so each poll runs it before asking done().
  // Gives up after 15 seconds.
  bool waitUntil(const std::function<bool()>& done) {
    return testsupport::waitFor(
        [&] {
          env.runUntilIdle();
          return done();
        },
        std::chrono::seconds(15));
  }
  std::vector<const media::VideoCodecPlugin*> saved_;
};

TEST_P(CameraToDisplayCallTest, CameraPicturesReachTheFarSidesDisplay) {
  const bool hardware = GetParam();
  media::VideoSession a, b;
  a.producerSetInt32("bps", 800);
  // The sessions create the plug-ins; the test finds its side of them by id. A missing plug-in or
  // one of another kind gives null, which the assertion below catches.
  auto producer =
      std::dynamic_pointer_cast<NgnProxyVideoProducer>(NgnProxyPluginMgr::getProxyPluginWithId(a.producer()->getId()));
  auto consumer =
      std::dynamic_pointer_cast<NgnProxyVideoConsumer>(NgnProxyPluginMgr::getProxyPluginWithId(b.consumer()->getId()));
  ASSERT_TRUE(producer && consumer);
  producer->setUseHardwareEncoder(hardware);
  producer->setBitrate(800);
  producer->setOrientation(4);  // landscape right, front camera: not turned
  producer->setVideoSize(352, 288);
  auto local = std::make_shared<platform::video::VideoView>();
  auto remote = std::make_shared<platform::video::VideoView>(platform::ui::Rect(0, 0, 320, 240));
  producer->setPreview(local);
  consumer->setDisplay(remote);

  ASSERT_TRUE(videotest::connect(a, b));
  // Several pictures, so the bars are sharp past the first key frame.
  ASSERT_TRUE(waitUntil([&] { return consumer->picturesShown() >= 10; }))
      << "pictures shown: " << consumer->picturesShown() << ", sent by the camera: " << producer->framesSent();
  EXPECT_TRUE(producer->isCapturing());
  // Both ends are stopped and the loop drained before the picture is read, so it is not replaced
  // during the checks.
  a.stop();
  b.stop();
  env.runUntilIdle();

  auto picture = remote->currentPicture();
  ASSERT_TRUE(picture);
  ASSERT_GT(picture->width, 0);
  const auto path = env.root() / "far.png";
  ASSERT_TRUE(remote->writePng(path));
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(platform::video::readPng(path, rgba, w, h));
  EXPECT_GT(w, h) << "landscape pictures";
  for (int bar = 0; bar < 8; ++bar) {
    // The middle of each bar, an odd number of sixteenths across: with a width of 352, bar 0 is
    // read at x = 22 and bar 7 at x = 330. Staying off the edges avoids colours blurred between
    // neighbours.
    const int x = (2 * bar + 1) * w / 16, y = h / 10;
    const uint8_t* px = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
    const auto want = TestPatternSource::kBars[bar];
    // The wide tolerance leaves room for lossy coding and the conversion to YUV and back, while
    // still telling the bars apart.
    EXPECT_NEAR(px[0], want.r, 40) << "bar " << bar;
    EXPECT_NEAR(px[1], want.g, 40) << "bar " << bar;
    EXPECT_NEAR(px[2], want.b, 40) << "bar " << bar;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CameraToDisplayCallTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // These become part of the test names, where GoogleTest takes only
                           // letters, digits and underscores.
                           return info.param ? "HardwareProducer" : "SoftwareEncoder";
                         });

}  // namespace
