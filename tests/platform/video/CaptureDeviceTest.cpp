/*
 * Tests the path of a camera picture from its source to a handler: a Y4M file or a moving test
 * pattern is rendered into pixel buffers, a device delivers these as timed samples on its own
 * thread, and a session chooses the size and feeds an output and a preview. Most cases start a
 * run, wait for a number of samples, stop it and then look at what was gathered; that order
 * matters, since the samples are read without a lock. The cases on process-wide cameras reset that
 * shared list, which is built from an environment variable.
 */
#include "platform/video/CaptureDevice.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/video/CaptureSession.h"
#include "platform/video/FrameSource.h"
#include "platform/video/VideoView.h"
#include "tests/platform/video/Y4mTestFile.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"

namespace platform::video {
namespace {

using platform::test::PlatformTest;

// Collects delivered samples; waits boundedly for a count.
struct Collector {
  std::mutex mutex;
  std::condition_variable cv;
  // Grows on the capture thread, so tests index it directly only after the run has stopped; while
  // it runs, use waitFor() or count().
  std::vector<SampleBuffer> samples;
  // The thread of the latest sample, overwritten at each delivery.
  std::thread::id thread;

  // The handler holds a bare pointer to this collector, which must outlive the run. Handlers made
  // by several calls append to the same list.
  FrameHandler handler() {
    return [this](const SampleBuffer& s) {
      std::lock_guard<std::mutex> lock(mutex);
      samples.push_back(s);
      thread = std::this_thread::get_id();
      cv.notify_all();
    };
  }
  // True as soon as n samples are in, perhaps with more already behind them; false after 20 s, so
  // a camera that delivers nothing fails the test instead of hanging it.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return samples.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return samples.size();
  }
};

class Y4mTest : public PlatformTest {};

TEST_F(Y4mTest, ReadsAGeneratedFile) {
  const auto path = env.root() / "clip.y4m";
  // Odd on both sides, so the half-size chroma planes cannot be an exact half and the rounding is
  // tested too.
  test::writeY4m(path, 33, 17, 3);
  std::string error;
  auto reader = Y4mReader::open(path, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->width(), 33);
  EXPECT_EQ(reader->height(), 17);
  EXPECT_EQ(reader->frameRateNumerator(), 30);
  EXPECT_EQ(reader->frameCount(), 3u);
  std::vector<uint8_t> picture;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader->readFrame(i, picture));
    EXPECT_EQ(picture, test::y4mPicture(33, 17, i)) << "frame " << i;
  }
  // Pictures count from 0, so 3 is the first index past the end. The reader refuses it, while the
  // file source below wraps round.
  EXPECT_FALSE(reader->readFrame(3, picture));

  // As a camera: the file's own size whatever is asked, pictures in order.
  Y4mFileSource source(Y4mReader::open(path));
  auto buffer = PixelBuffer::create(PixelFormat::NV12, 33, 17);
  // Three pictures in the file, so 4 % 3 = 1. The first luma byte tells the pictures apart: 10
  // here, 0 for picture 0.
  ASSERT_TRUE(source.render(*buffer, 4));  // loops: picture 1
  EXPECT_EQ(buffer->baseAddressOfPlane(0)[0], 10);
  // NV12 interleaves chroma in one plane, so the file's two separate chroma planes must come out
  // as alternating bytes: Cb first, then Cr.
  EXPECT_EQ(buffer->baseAddressOfPlane(1)[0], 101);
  EXPECT_EQ(buffer->baseAddressOfPlane(1)[1], 151);
  // One pixel short each way: the source neither scales nor crops to fit the buffer.
  auto wrongSize = PixelBuffer::create(PixelFormat::NV12, 32, 16);
  EXPECT_FALSE(source.render(*wrongSize, 0));
}

TEST_F(Y4mTest, RefusesTruncatedAndMalformedFiles) {
  const auto good = env.root() / "good.y4m";
  test::writeY4m(good, 16, 8, 2);
  const auto size = std::filesystem::file_size(good);

  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"last frame cut short",
       [&](const std::filesystem::path& p) {
         std::filesystem::copy_file(good, p);
         std::filesystem::resize_file(p, size - 10);
       }},
      {"only a frame header",
       [&](const std::filesystem::path& p) {
         std::filesystem::copy_file(good, p);
         // 16 * 8 * 3 / 2 = 192 bytes is one whole 4:2:0 picture, so the second frame keeps its
         // header line and loses all its data. The case above leaves it 182 of the 192.
         std::filesystem::resize_file(p, size - 16 * 8 * 3 / 2);
       }},
      {"not y4m", [](const std::filesystem::path& p) { std::ofstream(p) << "RIFF....WAVE"; }},
      {"no frames", [](const std::filesystem::path& p) { std::ofstream(p) << "YUV4MPEG2 W16 H8 F30:1\n"; }},
      {"4:4:4", [](const std::filesystem::path& p) { test::writeY4m(p, 16, 8, 1, " C444"); }},
      {"no size", [](const std::filesystem::path& p) { std::ofstream(p) << "YUV4MPEG2 F30:1\nFRAME\n"; }},
      {"bad rate", [](const std::filesystem::path& p) { std::ofstream(p) << "YUV4MPEG2 W2 H2 F30:0\n"; }},
      {"garbage frame header",
       [](const std::filesystem::path& p) { std::ofstream(p) << "YUV4MPEG2 W2 H2\nFRAXE\n123456"; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh name for each case, because copy_file fails when its target exists.
    const auto p = env.root() / ("bad" + std::to_string(n++) + ".y4m");
    c.make(p);
    std::string error;
    EXPECT_FALSE(Y4mReader::open(p, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  EXPECT_FALSE(Y4mReader::open(env.root() / "missing.y4m"));
}

TEST(CaptureDeviceTest, DeliversFramesOnItsThreadInTheAskedFormat) {
  CaptureDevice device("test", CapturePosition::Front, std::make_unique<TestPatternSource>());
  for (auto format : {PixelFormat::NV12, PixelFormat::UYVY, PixelFormat::BGRA}) {
    Collector got;
    CaptureConfig config;
    config.width = 160, config.height = 120, config.fps = 60, config.format = format;
    ASSERT_TRUE(device.start(config, got.handler()));
    // The refused call must not disturb the first run, which still has to deliver the three
    // samples awaited next.
    EXPECT_FALSE(device.start(config, got.handler()));  // one run at a time
    ASSERT_TRUE(got.waitFor(3));
    device.stop();
    EXPECT_FALSE(device.isRunning());
    // Counted after stop() has returned. At 60 fps a frame takes about 17 ms, so the 50 ms sleep
    // would let some three more arrive if the run went on.
    const size_t after = got.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a few frame times
    EXPECT_EQ(got.count(), after) << "no picture after stop()";
    EXPECT_NE(got.thread, std::this_thread::get_id());
    for (size_t i = 0; i < got.samples.size(); ++i) {
      const auto& s = got.samples[i];
      EXPECT_EQ(s.pixels->format(), format);
      EXPECT_EQ(s.pixels->width(), 160);
      EXPECT_EQ(s.pixels->height(), 120);
      if (i > 0) {
        EXPECT_GT(s.presentationTimeUs, got.samples[i - 1].presentationTimeUs);
      }
    }
    // The pattern moves.
    EXPECT_NE(got.samples[0].pixels->packedBytes(), got.samples[2].pixels->packedBytes());
  }
}

TEST(CaptureDeviceTest, RotatesPaddsAndRefusesBadRuns) {
  CaptureDevice device("test", CapturePosition::Back, std::make_unique<TestPatternSource>(), PixelFormat::UYVY, 640,
                       480);
  Collector got;
  CaptureConfig config;
  // No format is set, so the device's default, UYVY, applies. The quarter turn swaps the sides:
  // 176 x 144 is delivered as 144 x 176.
  config.width = 176, config.height = 144, config.fps = 60, config.rotation = 90;
  ASSERT_TRUE(device.start(config, got.handler()));
  ASSERT_TRUE(got.waitFor(1));
  device.stop();
  EXPECT_EQ(got.samples[0].pixels->format(), PixelFormat::UYVY);  // the device's own format
  EXPECT_EQ(got.samples[0].pixels->width(), 144);
  EXPECT_EQ(got.samples[0].pixels->height(), 176);

  Collector padded;
  config.rotation = 0, config.rowPadding = 32;
  ASSERT_TRUE(device.start(config, padded.handler()));
  ASSERT_TRUE(padded.waitFor(1));
  device.stop();
  // UYVY takes 2 bytes a pixel: 176 * 2 + 32 = 384 bytes a row.
  EXPECT_EQ(padded.samples[0].pixels->bytesPerRowOfPlane(0), 176u * 2 + 32);

  struct Bad {
    const char* name;
    CaptureConfig config;
  };
  // Each differs from the default config only in what its name says. The device is idle by then,
  // so a refusal cannot come from a run still going.
  CaptureConfig big, slow, fast, tilted;
  big.width = 1280, big.height = 720;
  slow.fps = 0;
  fast.fps = 500;
  tilted.rotation = 45;
  for (const Bad& b :
       {Bad{"larger than the camera", big}, Bad{"0 fps", slow}, Bad{"500 fps", fast}, Bad{"45 degrees", tilted}})
    EXPECT_FALSE(device.start(b.config, got.handler())) << b.name;
}

// Here stop() is called on the capture thread itself, where waiting for that thread to end would
// be waiting for itself.
TEST(CaptureDeviceTest, TheHandlerMayStopItsOwnRun) {
  CaptureDevice device("test", CapturePosition::Front, std::make_unique<TestPatternSource>());
  Collector got;
  CaptureConfig config;
  config.fps = 60;
  std::atomic<int> calls{0};
  ASSERT_TRUE(device.start(config, [&](const SampleBuffer& s) {
    // The second sample is still passed on after stop(), so the collector reaches 2 although the
    // run is already ending.
    if (++calls == 2) device.stop();
    got.handler()(s);
  }));
  ASSERT_TRUE(got.waitFor(2));
  // The collector wakes the test from inside the handler, before the capture thread has returned
  // from it, so the end of the run is polled for.
  testsupport::waitFor([&] { return !device.isRunning(); }, std::chrono::seconds(2));
  EXPECT_FALSE(device.isRunning());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(device.start(config, got.handler()));  // and may run again
  device.stop();
}

TEST(CaptureDeviceTest, SessionPresetsFollowTheCamera) {
  auto front = std::make_shared<CaptureDevice>("f", CapturePosition::Front, std::make_unique<TestPatternSource>(),
                                               PixelFormat::NV12, 640, 480);
  CaptureSession session;
  EXPECT_FALSE(session.setPreset(SessionPreset::Medium));  // no input yet
  ASSERT_TRUE(session.addInput(front));
  EXPECT_TRUE(session.setPreset(SessionPreset::Size640x480));
  // Larger than the camera's 640 x 480. A refused preset leaves the earlier one in force, as the
  // next line checks.
  EXPECT_FALSE(session.setPreset(SessionPreset::Size1280x720));
  EXPECT_EQ(session.preset(), SessionPreset::Size640x480);
  EXPECT_TRUE(session.setPreset(SessionPreset::High));
  // High has no fixed size: it follows the camera's largest.
  EXPECT_EQ(CaptureSession::presetSize(SessionPreset::High, *front), std::make_pair(640, 480));

  ASSERT_TRUE(session.setPreset(SessionPreset::Low));
  Collector got;
  session.setOutput(VideoDataOutput{got.handler(), PixelFormat::BGRA, 0});
  auto preview = std::make_shared<VideoView>();  // the preview layer
  session.setPreview(preview);
  session.setFrameRate(60);
  ASSERT_TRUE(session.startRunning());
  ASSERT_TRUE(got.waitFor(2));
  session.stopRunning();
  EXPECT_FALSE(front->isRunning());
  EXPECT_EQ(got.samples[0].pixels->width(), 192);
  EXPECT_EQ(got.samples[0].pixels->height(), 144);
  // The preview gets the frames beside the data output, not instead of it.
  EXPECT_GE(preview->frameCount(), 2u);
}

TEST_F(Y4mTest, CamerasFilmTheFileNamedInTheEnvironment) {
  const auto path = env.root() / "camera.y4m";
  test::writeY4m(path, 48, 32, 2);
  ::setenv("ITULVEX_CAMERA", ("y4m:" + path.string()).c_str(), 1);
  // The cameras are made anew from the environment here, so the variable must be set first.
  CaptureDevices::reset();
  auto front = CaptureDevices::atPosition(CapturePosition::Front);
  ASSERT_TRUE(front);
  EXPECT_TRUE(front->supportsSize(48, 32));
  EXPECT_FALSE(front->supportsSize(640, 480)) << "a file films its own size only";
  Collector got;
  CaptureConfig config;
  config.fps = 60;
  ASSERT_TRUE(front->start(config, got.handler()));
  ASSERT_TRUE(got.waitFor(1));
  front->stop();
  // The config asks for no size, and the picture comes at the file's own.
  EXPECT_EQ(got.samples[0].pixels->width(), 48);
  EXPECT_EQ(got.samples[0].pixels->baseAddressOfPlane(0)[0], 0);  // picture 0, luma x + y

  // A file that cannot be read leaves the test pattern.
  ::setenv("ITULVEX_CAMERA", ("y4m:" + (env.root() / "missing.y4m").string()).c_str(), 1);
  CaptureDevices::reset();
  EXPECT_TRUE(CaptureDevices::atPosition(CapturePosition::Front)->supportsSize(640, 480));
  EXPECT_TRUE(env.logContains("using the test pattern"));
  ::unsetenv("ITULVEX_CAMERA");
  // Runs after the variable is cleared, so later tests in this process get the test pattern again.
  CaptureDevices::reset();
}

TEST(CaptureDeviceTest, ProcessHasFrontAndBackCameras) {
  CaptureDevices::reset();
  auto front = CaptureDevices::atPosition(CapturePosition::Front);
  auto back = CaptureDevices::atPosition(CapturePosition::Back);
  ASSERT_TRUE(front && back);
  EXPECT_NE(front, back);
  EXPECT_EQ(CaptureDevices::defaultDevice(), front);
  EXPECT_TRUE(back->supportsSize(1280, 720));
  CaptureDevices::removeAll();
  EXPECT_FALSE(CaptureDevices::defaultDevice());
  // Brings both cameras back after removeAll(), for the check below and for the tests that follow.
  CaptureDevices::reset();
  EXPECT_EQ(CaptureDevices::devices().size(), 2u);
}

}  // namespace
}  // namespace platform::video
