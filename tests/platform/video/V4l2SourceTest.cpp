// The real camera: refusals say what went wrong; a camera, when the machine
// has one, films pictures of the size it agreed to.
#include "platform/video/V4l2Source.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "platform/video/CaptureDevice.h"
#include "platform/video/ImagePicker.h"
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

// A desktop asks for its camera; without one the process has no camera at
// all (nothing films colour bars as if it were the person), and the camera
// pickers say so. The test patterns come only when asked for.
TEST(V4l2SourceTest, AskedForACameraThatIsNotThereTheProcessHasNone) {
  using platform::video::CaptureDevices;
  using platform::video::CapturePosition;
  using platform::video::ImagePickerController;
  struct Case {
    const char* setting;
    bool cameras;
  } cases[] = {{"v4l2:/nonexistent/video7", false}, {"pattern", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    setenv("ITULVEX_CAMERA", c.setting, 1);
    CaptureDevices::reset();
    auto front = CaptureDevices::atPosition(CapturePosition::Front);
    auto back = CaptureDevices::atPosition(CapturePosition::Back);
    bool camera = ImagePickerController::isSourceTypeAvailable(ImagePickerController::SourceType::Camera);
    unsetenv("ITULVEX_CAMERA");
    EXPECT_EQ(front != nullptr, c.cameras);
    EXPECT_EQ(back != nullptr, c.cameras);
    EXPECT_EQ(camera, c.cameras);
    if (front) {
      EXPECT_TRUE(front->filmsTestPattern());
    }
  }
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
