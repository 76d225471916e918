/*
 * Runs the bridge between the app's cameras and views and the media stack's proxy plug-ins, in
 * both directions. Captured frames pass from a test camera through NgnProxyVideoProducer to the
 * plug-in's frame or packet sink, where the tests record them; pictures given to the consumer
 * plug-in pass through NgnProxyVideoConsumer to a view. Sinks may be called on a capture thread,
 * so what they record is guarded by a mutex, while display work waits for the main loop and shows
 * only after env.runUntilIdle(). Cameras and the application object are shared by the process and
 * are set up anew for each fixture test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/media/NgnCamera.h"
#include "engine/media/NgnProxyVideoConsumer.h"
#include "engine/media/NgnProxyVideoProducer.h"
#include "engine/media/NgnVideoFrames.h"
#include "engine/media/NgnVideoLayer.h"
#include "platform/ui/Application.h"
#include "platform/video/FrameSource.h"
#include "platform/video/VideoView.h"
#include "stack/media/ProxyPlugins.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"

namespace {

using platform::video::CaptureDevice;
using platform::video::CaptureDevices;
using platform::video::CapturePosition;
using platform::video::PixelBuffer;
using platform::video::PixelFormat;
using platform::video::SampleBuffer;
using platform::video::TestPatternSource;
using platform::video::VideoView;

// Raw frames the stack's encoder path received.
struct FrameLog {
  // Guards `frames`, which the capture thread appends to while the test thread reads.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;
  // What the sink returns to the plug-in for each frame; 0 unless a test changes it.
  int result = 0;

  // The sink holds `this`, so the log must stay alive until the last frame has arrived. The tests
  // stop the plug-in before their log goes out of scope.
  ProxyVideoProducer::FrameSink sink() {
    return [this](const uint8_t* d, size_t n) {
      std::lock_guard<std::mutex> lock(mutex);
      frames.emplace_back(d, d + n);
      cv.notify_all();
      return result;
    };
  }
  // `n` is the total since the log was created, not a number of new frames. To wait for two more,
  // pass count() + 2. The main loop does not run during the wait.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() >= n; });
  }
  // Takes the lock itself, so it must not be called by a thread that already holds `mutex`.
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

class VideoBridgeTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    platform::ui::Application::shared().reset();
    installCameras(PixelFormat::BGRA);
  }
  void TearDown() override { CaptureDevices::reset(); }

  // The cameras differ in size and pattern, so a test can tell them apart: a width of 1280 can
  // only come from the back one.
  static void installCameras(PixelFormat format) {
    CaptureDevices::install(std::make_shared<CaptureDevice>("front", CapturePosition::Front,
                                                            std::make_unique<TestPatternSource>(0), format, 640, 480));
    CaptureDevices::install(std::make_shared<CaptureDevice>("back", CapturePosition::Back,
                                                            std::make_unique<TestPatternSource>(4), format, 1280, 720));
  }

  // Waits (running the main loop) until `done` or a generous bound.
  bool waitUntil(const std::function<bool()>& done) {
    // The loop has to run inside the condition: the test occupies the main thread, so work queued
    // for it would otherwise never be done and the wait would time out.
    return testsupport::waitFor(
        [&] {
          env.runUntilIdle();
          return done();
        },
        std::chrono::seconds(10));
  }
};

TEST(VideoBridgeTables, RotationAndPresets) {
  struct Rot {
    int orientation, front, back;
  };
  // Both portrait values turn front and back cameras alike, while in the two landscape values (3
  // and 4) the cameras are opposite: 3 gives 180 in front and 0 at the back. Values outside 1 to 4
  // give no turn.
  for (const Rot& r : {Rot{1, 90, 90}, Rot{2, 270, 270}, Rot{3, 180, 0}, Rot{4, 0, 180}, Rot{5, 0, 0}, Rot{0, 0, 0}}) {
    EXPECT_EQ(NgnProxyVideoProducer::rotationFor(r.orientation, true), r.front) << r.orientation;
    EXPECT_EQ(NgnProxyVideoProducer::rotationFor(r.orientation, false), r.back) << r.orientation;
  }
  using platform::video::SessionPreset;
  CaptureDevice hd("hd", CapturePosition::Back, std::make_unique<TestPatternSource>(), PixelFormat::NV12, 1280, 720);
  CaptureDevice vga("vga", CapturePosition::Front, std::make_unique<TestPatternSource>(), PixelFormat::NV12, 640, 480);
  struct Preset {
    int height;
    SessionPreset onHd, onVga;
  };
  // Exact sizes are chosen only for heights of 480 and 720; 600 lies between them and gets Medium.
  // At 720 the camera matters too: the 640x480 device cannot deliver 1280x720 and gets High.
  for (const Preset& p :
       {Preset{144, SessionPreset::Low, SessionPreset::Low}, Preset{288, SessionPreset::Medium, SessionPreset::Medium},
        Preset{360, SessionPreset::Medium, SessionPreset::Medium},
        Preset{480, SessionPreset::Size640x480, SessionPreset::Size640x480},
        Preset{600, SessionPreset::Medium, SessionPreset::Medium},
        Preset{720, SessionPreset::Size1280x720, SessionPreset::High}}) {
    EXPECT_EQ(NgnProxyVideoProducer::presetFor(p.height, hd), p.onHd) << p.height;
    EXPECT_EQ(NgnProxyVideoProducer::presetFor(p.height, vga), p.onVga) << p.height;
  }
}

TEST(VideoBridgeTables, ImageOrientation) {
  // Portrait device and interface show the picture up; the device in
  // landscape left (image numbering 3) with the interface in portrait shows
  // it turned right.
  EXPECT_EQ(NgnProxyVideoConsumer::imageOrientation(1, 0), 0);
  // The first argument is the interface orientation, with 1 for portrait; the second is the
  // device's turn in image numbering, where 3 is Right.
  EXPECT_EQ(NgnProxyVideoConsumer::imageOrientation(1, 3), 3);
  EXPECT_EQ(NgnProxyVideoConsumer::imageOrientation(2, 0), 1);
  EXPECT_EQ(NgnProxyVideoConsumer::imageOrientation(4, 0), 3);
  EXPECT_EQ(NgnProxyVideoConsumer::imageOrientation(3, 2), 1);
  // Interface and device have turned together, so nothing is left to correct and the picture stays
  // up.
  EXPECT_EQ(NgnProxyVideoConsumer::imageOrientation(3, 3), 0);
  // An unknown interface orientation follows the device.
  EXPECT_EQ(NgnProxyVideoConsumer::imageOrientation(0, 2), 0);
  EXPECT_EQ(NgnProxyVideoConsumer::imageOrientation(0, 1), 0);
}

// The camera's frames reach the stack through the proxy producer, and the
// stack's pictures reach the call screen through the proxy consumer.
TEST_F(VideoBridgeTest, CameraFramesGoThroughTheStackPluginsToTheDisplay) {
  auto producerPlugin = ProxyPluginMgr::make<ProxyVideoProducer>();
  auto producer = NgnProxyVideoProducer::initWithId(producerPlugin->getId(), producerPlugin.get());
  FrameLog pushed;
  producerPlugin->setFrameSink(pushed.sink());
  producer->setUseHardwareEncoder(false);
  ASSERT_TRUE(producer->setVideoSize(640, 480));
  auto screen = std::make_shared<platform::ui::View>(platform::ui::Rect(0, 0, 160, 120));
  producer->setPreview(screen);

  // The stack asks for 352x288, yet the plug-in reports 640x480 further down: the size set on the
  // producer and filmed by the front camera wins over the one in prepare().
  EXPECT_EQ(producerPlugin->prepare(352, 288, 30), 0);
  EXPECT_TRUE(producer->isPrepared());
  ASSERT_EQ(producerPlugin->start(), 0);
  ASSERT_TRUE(pushed.waitFor(3));
  EXPECT_TRUE(producer->isCapturing());
  EXPECT_EQ(producerPlugin->actualWidth(), 640u);
  EXPECT_EQ(producerPlugin->actualHeight(), 480u);
  EXPECT_EQ(producerPlugin->chroma(), tmedia_chroma_rgb32);
  EXPECT_EQ(producerPlugin->getRotation(), 0) << "a camera that films upright needs no turn";
  {
    // The lock is held only for this block, so that the capture thread can go on delivering frames
    // afterwards.
    std::lock_guard<std::mutex> lock(pushed.mutex);
    for (const auto& f : pushed.frames) EXPECT_EQ(f.size(), tmedia_chroma_size(tmedia_chroma_rgb32, 640, 480));
  }
  // The preview shows what the camera films.
  auto layer = ngn_video::videoLayerOf(*screen);
  ASSERT_TRUE(layer);
  // A plain view gets a separate layer to draw in, whereas a VideoView serves as its own layer.
  EXPECT_NE(layer, screen);
  EXPECT_TRUE(waitUntil([&] { return layer->frameCount() > 0; }));

  // The stack decodes and hands the picture to its consumer plug-in.
  ProxyVideoConsumer::setDefaultAutoResizeDisplay(true);
  auto consumerPlugin = ProxyPluginMgr::make<ProxyVideoConsumer>();
  auto consumer = NgnProxyVideoConsumer::initWithId(consumerPlugin->getId(), consumerPlugin.get());
  auto remote = std::make_shared<VideoView>(platform::ui::Rect(0, 0, 320, 240));
  consumer->setDisplay(remote);
  consumerPlugin->prepare(640, 480, 30);
  consumerPlugin->start();
  std::vector<uint8_t> frame;
  {
    // The camera is still running and may grow the vector at any moment, so the frame is copied
    // under the lock before it is used.
    std::lock_guard<std::mutex> lock(pushed.mutex);
    frame = pushed.frames.back();
  }
  ASSERT_EQ(consumerPlugin->consume(frame.data(), frame.size(), 640, 480), 0);
  std::fill(frame.begin(), frame.end(), 0);  // the stack reuses its memory at once
  // consume() only hands the picture over; it is shown once the main loop runs. The bars checked
  // below therefore prove that the pixels were copied before the memory was cleared.
  ASSERT_TRUE(waitUntil([&] { return consumer->picturesShown() == 1; }));
  const auto path = env.root() / "remote.png";
  ASSERT_TRUE(remote->writePng(path));
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(platform::video::readPng(path, rgba, w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  for (int bar = 0; bar < 8; ++bar) {
    // Samples row 10 in the middle of each bar. Eight bars across 640 pixels are 80 wide, so bar 3
    // is read at x = 3 * 80 + 40 = 280, with 4 bytes per pixel. Checking both red and blue catches
    // swapped channels in the BGRA to RGBA conversion.
    const uint8_t* px = rgba.data() + (static_cast<size_t>(10) * w + bar * 80 + 40) * 4;
    EXPECT_NEAR(px[0], TestPatternSource::kBars[bar].r, 8) << "bar " << bar;
    EXPECT_NEAR(px[2], TestPatternSource::kBars[bar].b, 8) << "bar " << bar;
  }

  producerPlugin->stop();
  EXPECT_FALSE(producer->isCapturing());
  // Taken after stop() has returned, so that frames arriving during the stop are not mistaken for
  // late ones.
  const size_t after = pushed.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few frame times: none may follow the stop
  EXPECT_EQ(pushed.count(), after);
  // The layer is taken out of the view on the main loop, so the loop has to run before the check.
  env.runUntilIdle();
  EXPECT_TRUE(ngn_video::videoLayerOf(*screen) == nullptr) << "the preview layer left the view";
}

TEST_F(VideoBridgeTest, CameraRunsOnlyWithAPreviewAndPauseKeepsFramesBack) {
  auto plugin = ProxyPluginMgr::make<ProxyVideoProducer>();
  auto producer = NgnProxyVideoProducer::initWithId(plugin->getId(), plugin.get());
  FrameLog pushed;
  plugin->setFrameSink(pushed.sink());
  producer->setUseHardwareEncoder(false);
  plugin->prepare(176, 144, 30);
  plugin->start();
  // Lets queued work finish first, so the check below cannot pass merely because a start was still
  // pending.
  env.runUntilIdle();
  EXPECT_FALSE(producer->isCapturing()) << "no preview view: the camera does not run";
  auto view = std::make_shared<VideoView>(platform::ui::Rect(0, 0, 80, 60));
  producer->setPreview(view);
  EXPECT_TRUE(producer->isCapturing());
  ASSERT_TRUE(pushed.waitFor(2));
  EXPECT_EQ(ngn_video::videoLayerOf(*view), view) << "a video view is its own preview";

  producer->setPaused(true);
  // A frame already on its way lands before the camera's next-but-one
  // picture reaches the preview (one capture thread does both in turn).
  const uint64_t atPause = view->frameCount();
  // Counting preview pictures gives a bound that does not depend on the machine's speed, unlike a
  // fixed sleep.
  ASSERT_TRUE(waitUntil([&] { return view->frameCount() >= atPause + 2; }));
  const size_t paused = pushed.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several frame times: none may reach the stack
  EXPECT_EQ(pushed.count(), paused) << "paused: nothing reaches the stack";
  EXPECT_TRUE(producer->isCapturing()) << "paused: the camera keeps running";
  const uint64_t previewFrames = view->frameCount();
  EXPECT_TRUE(waitUntil([&] { return view->frameCount() > previewFrames; }));
  producer->setPaused(false);
  // Frames held back during the pause were never recorded, so two beyond the paused total must be
  // new ones.
  EXPECT_TRUE(pushed.waitFor(paused + 2));

  // Removing the preview both stops the camera and hides the view, although the plug-in itself is
  // still started.
  producer->setPreview(nullptr);
  EXPECT_FALSE(producer->isCapturing());
  EXPECT_TRUE(view->isHidden());
  plugin->stop();
}

TEST_F(VideoBridgeTest, OrientationAndCameraToggleResignalTheRotation) {
  auto plugin = ProxyPluginMgr::make<ProxyVideoProducer>();
  auto producer = NgnProxyVideoProducer::initWithId(plugin->getId(), plugin.get());
  FrameLog pushed;
  plugin->setFrameSink(pushed.sink());
  producer->setUseHardwareEncoder(false);
  producer->setPreview(std::make_shared<VideoView>());
  plugin->prepare(640, 480, 30);
  plugin->start();
  // The process's cameras film upright whatever the orientation: no turn.
  producer->setOrientation(3);
  EXPECT_EQ(plugin->getRotation(), 0);
  producer->setOrientation(1);
  EXPECT_EQ(plugin->getRotation(), 0);
  // Cameras fixed in the device turn with it: the tablet's table.
  for (auto position : {CapturePosition::Front, CapturePosition::Back})
    platform::video::CaptureDevices::atPosition(position)->setTurnsWithDevice(true);
  producer->setOrientation(3);
  EXPECT_EQ(plugin->getRotation(), 180);
  ASSERT_TRUE(pushed.waitFor(1));
  // Moving to the back camera changes the rotation from 180 to 0 without another setOrientation()
  // call, so the toggle has to signal it itself.
  producer->toggleCamera();
  EXPECT_FALSE(producer->usesFrontCamera());
  EXPECT_EQ(plugin->getRotation(), 0) << "landscape left, back camera";
  EXPECT_TRUE(producer->isCapturing());
  EXPECT_TRUE(env.logContains("Rotation: 0"));

  // The same size does not restart the camera; a new one does.
  env.clearLog();
  EXPECT_TRUE(producer->setVideoSize(352, 288));
  EXPECT_FALSE(env.logContains("Video capture stopped"));
  EXPECT_TRUE(producer->setVideoSize(1280, 720));
  EXPECT_TRUE(env.logContains("Video capture stopped"));
  const size_t before = pushed.count();
  // Waits for frames beyond those already counted, so the size is read after the camera has
  // delivered again following the change.
  ASSERT_TRUE(pushed.waitFor(before + 2));
  EXPECT_EQ(plugin->actualWidth(), 1280u) << "the back camera films 720p";
  plugin->stop();

  // Once the stack plug-in is gone nothing is forwarded.
  producer->makeInvalidate();
  EXPECT_FALSE(producer->setVideoSize(640, 480));
  EXPECT_EQ(producer->prepareWithWidth(1, 1, 1), -1);
  EXPECT_TRUE(env.logContains("Invalid embedded consumer"));
}

// Software frames lose their row padding: a row is the plane's width times
// the bytes of a sample, so packed UYVY and BGRA frames are whole.
TEST_F(VideoBridgeTest, SoftwareFramesAreSentWithoutRowPadding) {
  auto plugin = ProxyPluginMgr::make<ProxyVideoProducer>();
  auto producer = NgnProxyVideoProducer::initWithId(plugin->getId(), plugin.get());
  FrameLog pushed;
  plugin->setFrameSink(pushed.sink());
  producer->setUseHardwareEncoder(false);
  plugin->prepare(64, 48, 15);
  // With no camera running, frames come only from captureOutput() on this thread, so the counts
  // below can be exact and need no waiting.
  plugin->start();  // no preview: the test plays the camera
  TestPatternSource pattern;
  struct Case {
    PixelFormat format;
    tmedia_chroma_t chroma;
    int w, h;
  };
  // The packed formats use odd sizes, so that a row is not a round number of bytes by chance: 33
  // BGRA pixels make 132 bytes, 63 UYVY samples 126.
  const Case cases[] = {{PixelFormat::NV12, tmedia_chroma_nv12, 64, 48},
                        {PixelFormat::UYVY, tmedia_chroma_uyvy422, 63, 47},
                        {PixelFormat::BGRA, tmedia_chroma_rgb32, 33, 21}};
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::video::fourCC(c.format));
    // The same picture is rendered with and without row padding. The packed bytes of the plain one
    // are what the stack must receive for the padded one.
    auto padded = PixelBuffer::create(c.format, c.w, c.h, 28);
    auto plain = PixelBuffer::create(c.format, c.w, c.h);
    pattern.render(*padded, 2);
    pattern.render(*plain, 2);
    // A new capture run: the first frame tells the size and format.
    plugin->stop();
    plugin->start();
    producer->captureOutput(SampleBuffer{padded, 0});
    ASSERT_EQ(pushed.count(), ++sent);
    EXPECT_EQ(plugin->chroma(), c.chroma);
    EXPECT_EQ(plugin->actualWidth(), static_cast<unsigned>(c.w));
    // Held to the end of the loop body, so pushed.count() and captureOutput() must not be called
    // below this line; both would need the same lock.
    std::lock_guard<std::mutex> lock(pushed.mutex);
    EXPECT_EQ(pushed.frames.back().size(), tmedia_chroma_size(c.chroma, c.w, c.h));
    EXPECT_EQ(pushed.frames.back(), plain->packedBytes());
    // The raw frame type of the stack takes the same bytes.
    auto frame = ngn_video::toVideoFrame(*padded);
    EXPECT_TRUE(frame.valid());
    EXPECT_EQ(frame.data, pushed.frames.back());
    EXPECT_EQ(ngn_video::toChroma(c.format), c.chroma);
    auto back = ngn_video::toPixelBuffer(frame);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->packedBytes(), plain->packedBytes());
  }
  // A frame without memory is not queued: the next frame goes out at once.
  producer->captureOutput(SampleBuffer{PixelBuffer::createWithoutMemory(PixelFormat::BGRA, 33, 21), 0});
  // The count is unchanged, and the next good frame raises it by exactly one, so nothing is left
  // over from the refused frame.
  EXPECT_EQ(pushed.count(), sent);
  auto next = PixelBuffer::create(PixelFormat::BGRA, 33, 21);
  pattern.render(*next, 7);
  producer->captureOutput(SampleBuffer{next, 0});
  ASSERT_EQ(pushed.count(), sent + 1);
  EXPECT_EQ(pushed.frames.back(), next->packedBytes());
  plugin->stop();
}

TEST_F(VideoBridgeTest, HardwarePathSendsRtpPayloads) {
  // SetUp() installed BGRA cameras; this test films in NV12 instead.
  installCameras(PixelFormat::NV12);
  auto plugin = ProxyPluginMgr::make<ProxyVideoProducer>();
  auto producer = NgnProxyVideoProducer::initWithId(plugin->getId(), plugin.get());
  std::mutex mutex;
  std::condition_variable cv;
  int markers = 0;
  plugin->setPacketSink([&](const uint8_t*, size_t n, unsigned, bool marker) {
    std::lock_guard<std::mutex> lock(mutex);
    // The limit covers the whole payload, including the two FU-A bytes of a fragment.
    EXPECT_LE(n, 900u);
    markers += marker;
    cv.notify_all();
    return 0;
  });
  ASSERT_TRUE(producer->useHardwareEncoder());
  producer->setVideoSize(192, 144);
  producer->setBitrate(256);
  producer->setPreview(std::make_shared<VideoView>());
  plugin->prepare(192, 144, 30);
  plugin->start();
  std::unique_lock<std::mutex> lock(mutex);
  // Counts packets that carry the marker, which can be more than the pictures sent, since
  // parameter sets and SEI messages may carry it too.
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return markers >= 5; }));
  // The sink needs this mutex. If stop() waited for a capture thread blocked in the sink while the
  // test held the lock, neither could go on.
  lock.unlock();
  plugin->stop();
  EXPECT_TRUE(env.logContains("Profile and level is H264_Baseline_3_0"));
}

TEST_F(VideoBridgeTest, ConsumerFollowsThePictureSizeAndRefusesShortPictures) {
  ProxyVideoConsumer::setDefaultAutoResizeDisplay(true);
  auto plugin = ProxyPluginMgr::make<ProxyVideoConsumer>();
  auto consumer = NgnProxyVideoConsumer::initWithId(plugin->getId(), plugin.get());
  auto view = std::make_shared<platform::ui::View>(platform::ui::Rect(0, 0, 100, 100));
  consumer->setDisplay(view);
  // The animation log is shared by all views, so it is cleared before each part that counts
  // entries.
  platform::ui::View::clearAnimationLog();
  consumer->setOrientation(3);  // no picture yet: nothing to turn
  EXPECT_TRUE(platform::ui::View::animationLog().empty());
  auto layer = ngn_video::videoLayerOf(*view);
  ASSERT_TRUE(layer);
  EXPECT_FALSE(layer->currentPicture());

  std::vector<uint8_t> small(176 * 144 * 4, 0x40), large(640 * 480 * 4, 0x80);
  ASSERT_EQ(plugin->consume(small.data(), small.size(), 176, 144), 0);
  env.runUntilIdle();
  // The consumer takes its size from the picture just shown, not from prepare(), which this test
  // never calls.
  EXPECT_EQ(consumer->width(), 176);
  ASSERT_EQ(plugin->consume(large.data(), large.size(), 640, 480), 0);
  env.runUntilIdle();
  EXPECT_EQ(consumer->width(), 640);
  EXPECT_EQ(consumer->height(), 480);
  auto picture = layer->currentPicture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 640);
  EXPECT_EQ(picture->orientation, platform::video::ImageOrientation::Right) << "landscape left, portrait interface";

  // A picture shorter than its size is refused, not read past its end.
  EXPECT_EQ(plugin->consume(large.data(), large.size() - 4, 640, 480), -1);
  // Pictures queued faster than the main thread takes them: the newest wins.
  const uint64_t shown = consumer->picturesShown();
  // The first byte marks which of the two pictures is finally shown; consume() runs twice before
  // the main loop gets a turn.
  large[0] = 0x11;
  plugin->consume(large.data(), large.size(), 640, 480);
  large[0] = 0x22;
  plugin->consume(large.data(), large.size(), 640, 480);
  env.runUntilIdle();
  EXPECT_EQ(consumer->picturesShown(), shown + 1);
  EXPECT_EQ(layer->currentPicture()->bgra[0], 0x22);

  platform::ui::View::clearAnimationLog();
  consumer->setOrientation(0);
  // The picture on display is turned at once, without a new one arriving and without running the
  // main loop. This time one animation is logged, whereas the earlier call without a picture
  // logged none.
  EXPECT_EQ(layer->currentPicture()->orientation, platform::video::ImageOrientation::Up);
  auto animations = platform::ui::View::animationLog();
  ASSERT_EQ(animations.size(), 1u);
  EXPECT_EQ(animations[0].duration, 0.5);
  consumer->setDisplay(nullptr);
  // `layer` still holds the old layer after it has left the view, which makes it possible to check
  // that its picture was dropped.
  EXPECT_FALSE(layer->currentPicture()) << "the old display's picture is cleared";
  EXPECT_FALSE(ngn_video::videoLayerOf(*view));
  EXPECT_EQ(plugin->consume(large.data(), large.size(), 640, 480), 0) << "no display: dropped quietly";

  consumer->makeInvalidate();
  EXPECT_EQ(plugin->consume(large.data(), large.size(), 640, 480), 0) << "detached: the stack no longer calls it";
}

TEST_F(VideoBridgeTest, CameraLookupAndClassPreview) {
  EXPECT_EQ(NgnCamera::backCamera()->position(), CapturePosition::Back);
  EXPECT_EQ(NgnCamera::frontFacingCamera()->position(), CapturePosition::Front);
  auto view = std::make_shared<platform::ui::View>(platform::ui::Rect(0, 0, 64, 48));
  ASSERT_TRUE(NgnCamera::setPreview(view));
  EXPECT_TRUE(NgnCamera::isPreviewRunning());
  auto layer = ngn_video::videoLayerOf(*view);
  ASSERT_TRUE(layer);
  EXPECT_TRUE(waitUntil([&] { return layer->frameCount() > 0; }));
  // Passing null is how the class preview is ended, and it counts as success; false is returned
  // when there is no camera to show.
  EXPECT_TRUE(NgnCamera::setPreview(nullptr));
  EXPECT_FALSE(NgnCamera::isPreviewRunning());
  EXPECT_FALSE(ngn_video::videoLayerOf(*view));

  // Empties the list of devices for the whole process; TearDown() resets it for the tests that
  // follow.
  CaptureDevices::removeAll();
  EXPECT_FALSE(NgnCamera::backCamera());
  EXPECT_FALSE(NgnCamera::setPreview(view));
}

}  // namespace
