// The camera recorder: which buttons the cameras and the microphone allow,
// where a tap focuses, and a recording that reaches the chat screen as a
// movie (a real QuickTime file, copied to the album) with its size prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "iPad/UI/chat/AVCamViewController.h"
#include "platform/Dispatch.h"
#include "platform/PhotoAlbum.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/video/CaptureDevice.h"
#include "platform/video/FrameSource.h"
#include "tests/iPad/UI/chat/AttachmentFixture.h"

namespace {

using namespace platform::ui;
namespace video = platform::video;

class CameraRecorderTest : public attachtest::AttachTest {
 protected:
  void TearDown() override {
    video::CaptureDevices::reset();
    video::CaptureFocus::reset();
    platform::audio::AudioRecorder::setInputAvailable(true);
    AttachTest::TearDown();
  }
  // The recorder as the chat's "Take Video" opens it.
  AVCamViewController* openRecorder(ChatViewController& chat) {
    chat.RecordVideo();
    EXPECT_TRUE(ui_.tapSheetButton("Take Video"));
    ui_.settle();
    platform::dispatch::drainGlobal();  // the camera starts off the main thread
    ui_.settle();
    return dynamic_cast<AVCamViewController*>(chat.presentedViewController());
  }
  // Turns the main loop until `done` (the camera films in real time).
  bool pump(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ui_.settle();
    }
    return true;
  }
};

TEST_F(CameraRecorderTest, TheButtonsFollowTheCamerasAndTheMicrophone) {
  struct Case {
    int cameras;
    bool microphone;
    bool toggle, still, record;
  } cases[] = {{2, true, true, true, true},
               {1, true, false, true, true},
               {0, true, false, false, true},
               {0, false, false, false, false}};
  auto& chat = open("0922");
  for (const auto& c : cases) {
    video::CaptureDevices::removeAll();
    if (c.cameras >= 1)
      video::CaptureDevices::install(std::make_shared<video::CaptureDevice>(
          "back", video::CapturePosition::Back, std::make_unique<video::TestPatternSource>()));
    if (c.cameras >= 2)
      video::CaptureDevices::install(std::make_shared<video::CaptureDevice>(
          "front", video::CapturePosition::Front, std::make_unique<video::TestPatternSource>(3)));
    platform::audio::AudioRecorder::setInputAvailable(c.microphone);
    auto* cam = openRecorder(chat);
    ASSERT_NE(cam, nullptr);
    ui_.settle();
    EXPECT_EQ(cam->cameraToggleButton->isEnabled(), c.toggle) << c.cameras << " cameras";
    EXPECT_EQ(cam->stillButton->isEnabled(), c.still) << c.cameras << " cameras";
    EXPECT_EQ(cam->recordButton->isEnabled(), c.record) << c.cameras << " cameras, mic " << c.microphone;
    chat.dismissViewController(false);
    ui_.settle();
  }
}

TEST_F(CameraRecorderTest, ATapFocusesWhereThePreviewShowsAndADoubleTapAtTheCentre) {
  auto& chat = open("0922");
  auto* cam = openRecorder(chat);
  ASSERT_NE(cam, nullptr);
  auto device = cam->captureManager()->videoDevice();
  ASSERT_NE(device, nullptr);
  cam->tapToAutoFocus({cam->videoPreviewView->bounds().midX(), cam->videoPreviewView->bounds().midY()});
  auto p = video::CaptureFocus::focusPointOfInterest(*device);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x, 0.5, 1e-9);
  EXPECT_NEAR(p->y, 0.5, 1e-9);
  EXPECT_EQ(video::CaptureFocus::focusMode(*device), video::FocusMode::AutoFocus);
  EXPECT_EQ(cam->focusModeLabel->text(), "focus: auto");

  // The preview is wider than the 4:3 picture: it is cropped top and
  // bottom, and a point a quarter in from the left is a quarter or three
  // quarters along the picture's other axis (the front camera is mirrored).
  double W = cam->videoPreviewView->bounds().width(), H = cam->videoPreviewView->bounds().height();
  ASSERT_GT(W / H, 360.0 / 480.0);
  auto q = cam->convertToPointOfInterestFromViewCoordinates({W / 4, H / 2});
  EXPECT_NEAR(q.x, 0.5, 1e-9);
  EXPECT_NEAR(q.y, device->position() == video::CapturePosition::Front ? 0.25 : 0.75, 1e-9);

  ASSERT_TRUE(ui_.doubleTap(cam->videoPreviewView));
  EXPECT_EQ(video::CaptureFocus::focusMode(*device), video::FocusMode::ContinuousAutoFocus);
  EXPECT_EQ(cam->focusModeLabel->text(), "focus: continuous");
  EXPECT_EQ(AVCamViewController::stringForFocusMode(0), "locked");
  EXPECT_EQ(AVCamViewController::stringForFocusMode(7), "");
}

TEST_F(CameraRecorderTest, AShakeStopsTheRecordingAndTheMovieReachesTheChat) {
  auto& chat = open("0922");
  auto* cam = openRecorder(chat);
  ASSERT_NE(cam, nullptr);
  auto keep = cam->shared_from_this();
  ASSERT_TRUE(ui_.tapButton("Record"));
  ui_.settle();
  EXPECT_EQ(cam->recordButton->currentTitle(), "Stop");
  EXPECT_TRUE(cam->recordButton->isEnabled());
  ASSERT_TRUE(pump([&] { return cam->captureManager()->framesWritten() >= 3; }));
  cam->motionBeganShake();
  ui_.advance(1);
  EXPECT_EQ(chat.presentedViewController(), nullptr) << "the recorder closed after handing the movie over";
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "Note");
  ASSERT_TRUE(ui_.tapAlertButton("Yes"));
  std::string name = mediaName(chat.currentEvent());
  EXPECT_TRUE(isUuidName(name, ".mov")) << name;
  std::string movie = read(mediaFolder() / name);
  ASSERT_GT(movie.size(), 28u);
  EXPECT_EQ(movie.substr(4, 4), "ftyp");
  bool inAlbum = false;
  for (const auto& f : platform::album::contents()) inAlbum |= f.extension() == ".mov";
  EXPECT_TRUE(inAlbum) << "the recorded movie is kept in the album";
}

}  // namespace
