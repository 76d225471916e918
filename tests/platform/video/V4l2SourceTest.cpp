// The real camera: refusals say what went wrong; a camera, when the machine
// has one, films pictures of the size it agreed to.
#include "platform/video/V4l2Source.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "platform/video/CaptureDevice.h"
#include "platform/video/PixelBuffer.h"

namespace {

using platform::video::PixelBuffer;
using platform::video::PixelFormat;
using platform::video::V4l2Source;

TEST(V4l2SourceTest, RefusesWhatIsNotACameraAndSaysWhy) {
  struct Case {
    const char* device;
    const char* says;
  } cases[] = {
      {"/nonexistent/video7", "/nonexistent/video7: No such file"},
      {"/dev/null", "/dev/null: not a video device"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(V4l2Source::open(c.device, &error), nullptr) << c.device;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(V4l2SourceTest, AskedForACameraThatIsNotThereTheProcessKeepsItsTestPatterns) {
  using platform::video::CaptureDevices;
  using platform::video::CapturePosition;
  setenv("ITULVEX_CAMERA", "v4l2:/nonexistent/video7", 1);
  CaptureDevices::reset();
  auto front = CaptureDevices::atPosition(CapturePosition::Front);
  unsetenv("ITULVEX_CAMERA");
  ASSERT_TRUE(front);
  EXPECT_EQ(front->uniqueId(), "front");
  EXPECT_EQ(front->nativeFormat(), PixelFormat::NV12);
  EXPECT_TRUE(front->supportsSize(352, 288));  // the pattern films any size; a camera only its own
  EXPECT_TRUE(CaptureDevices::atPosition(CapturePosition::Back));
  CaptureDevices::reset();
}

TEST(V4l2SourceTest, FilmsWhenTheMachineHasACamera) {
  std::string error;
  auto camera = V4l2Source::open("", &error);
  if (!camera) GTEST_SKIP() << "no camera here (" << error << ")";
  auto [w, h] = *camera->nativeSize();
  ASSERT_GT(w, 0);
  auto buffer = PixelBuffer::create(PixelFormat::NV12, w, h);
  ASSERT_TRUE(buffer);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_TRUE(camera->render(*buffer, i)) << camera->device();
  // The wrong size is refused, not scaled.
  auto small = PixelBuffer::create(PixelFormat::NV12, w / 2, h / 2);
  EXPECT_FALSE(camera->render(*small, 3));
}

}  // namespace
