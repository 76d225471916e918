// Pictures of the attachment screens in both orientations, checked for what
// must be on them (kept in the test folder, copied to $ITULVEX_UI_PICTURES
// when set): the photo source menu, a voice note being recorded, the camera
// recorder, the location picker and the location viewer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "iPad/UI/chat/AVCamViewController.h"
#include "iPad/UI/chat/ChatMapViewController.h"
#include "platform/Dispatch.h"
#include "platform/ui/LocationManager.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/chat/AttachmentFixture.h"

namespace {

using namespace platform::ui;

// Drives the attachment screens through the chat, checks that their key controls are visible and
// saves a picture of each in landscape and portrait. Most tests hand a step that opens the screen
// and a step that checks it to one shared loop, which rotates first and takes the picture last.
// The voice note has a loop of its own because a touch must stay down while its picture is taken.
// Location is fixed during set-up, so the map screens don't depend on the machine.
class AttachScreensTest : public attachtest::AttachTest {
 protected:
  void SetUp() override {
    // Set before the base set-up, so that whatever it loads already comes from the source tree's
    // resources.
    env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
    AttachTest::SetUp();
    LocationManager::reset();
    LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::AuthorizedWhenInUse);
    LocationManager::setFixedLocation(Coordinate2D{21.0285, 105.8542});
  }
  void TearDown() override {
    LocationManager::reset();
    AttachTest::TearDown();
  }
  void picture(const std::string& name) {
    const auto png = env_.root() / (name + ".png");
    ASSERT_TRUE(ui_.screenshot(png));
    EXPECT_TRUE(std::filesystem::exists(png));
    // The copy is optional and replaces one left by an earlier run. The folder has to exist
    // already, as copy_file does not create it.
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // Runs `show` in both orientations and takes a picture of each.
  void inBothOrientations(const std::string& name, const std::function<void()>& show,
                          const std::function<void()>& check = {}) {
    for (auto [orientation, suffix] :
         {std::pair{Orientation::LandscapeLeft, "-landscape"}, std::pair{Orientation::Portrait, "-portrait"}}) {
      SCOPED_TRACE(name + suffix);
      ui_.rotate(orientation);
      ui_.settle();
      // Called once per orientation, so it must cope with the screen its first call left open. A
      // fatal assertion in the check returns from that lambda only, and the picture is still
      // taken.
      show();
      ui_.settle();
      if (check) check();
      picture(name + suffix);
    }
  }
};

TEST_F(AttachScreensTest, ThePhotoSourceMenu) {
  auto& chat = open("0922");
  inBothOrientations(
      "attach-photos-menu",
      [&] {
        // On the second pass the landscape menu may still be open, so it is closed before a new
        // one is asked for.
        for (auto* s : ui_.sheets()) s->userTapOutside();
        ui_.settle();
        if (!chat.isExpand()) chat.onBtnExpandClick();  // the option panel the button is on
        ui_.settle();
        chat.Photos();
      },
      [&] { ASSERT_NE(ui_.findButton("Choose Existing"), nullptr); });
}

TEST_F(AttachScreensTest, AVoiceNoteBeingRecorded) {
  auto& chat = open("0922");
  for (auto [orientation, suffix] :
       {std::pair{Orientation::LandscapeLeft, "-landscape"}, std::pair{Orientation::Portrait, "-portrait"}}) {
    ui_.rotate(orientation);
    ui_.settle();
    Button* send = chat.buttonSend;
    Window* w = send->window();
    // Worked out after the rotation has settled, because the button moves with the layout. The
    // null target converts its centre to window coordinates, which the touch is sent in.
    Point p = send->convertPoint({send->bounds().midX(), send->bounds().midY()}, nullptr);
    Touch t;
    t.location = t.previousLocation = p;
    w->sendTouch(t);
    // Seven seconds on the harness clock with the touch still held give the "00:07" expected
    // below.
    ui_.advance(7);
    ASSERT_TRUE(ui_.isOnScreen(chat.RCview()));
    EXPECT_EQ(chat.timecounter()->text(), "00:07");
    picture(std::string("attach-voice-recording") + suffix);
    // The same touch is lifted only after the picture, which ends the hold before the next
    // rotation.
    t.phase = Touch::Phase::Ended;
    w->sendTouch(t);
    ui_.settle();
  }
}

TEST_F(AttachScreensTest, TheCameraRecorder) {
  auto& chat = open("0922");
  inBothOrientations(
      "attach-camera",
      [&] {
        if (chat.presentedViewController()) chat.dismissViewController(false);
        ui_.settle();
        chat.RecordVideo();
        ui_.tapSheetButton("Take Video");
        ui_.settle();
        // Lets queued background work finish first. The loop below then spends at least 50 × 10
        // ms, half a second, of real time, settling the screen after each sleep so that new frames
        // get shown.
        platform::dispatch::drainGlobal();
        // A few pictures from the camera (it films in real time).
        for (int i = 0; i < 50; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          ui_.settle();
        }
      },
      [&] {
        auto* cam = dynamic_cast<AVCamViewController*>(chat.presentedViewController());
        ASSERT_NE(cam, nullptr);
        EXPECT_TRUE(ui_.isOnScreen(cam->recordButton));
        EXPECT_EQ(cam->focusModeLabel->text(), "focus: continuous");
      });
  chat.dismissViewController(false);
}

TEST_F(AttachScreensTest, TheLocationPickerAndViewer) {
  auto& chat = open("0922");
  inBothOrientations(
      "attach-location-picker",
      [&] {
        if (chat.presentedViewController()) chat.dismissViewController(false);
        ui_.settle();
        chat.Map();
      },
      [&] {
        auto* map = dynamic_cast<ChatMapViewController*>(chat.presentedViewController());
        ASSERT_NE(map, nullptr);
        EXPECT_TRUE(ui_.isOnScreen(map->imagePin));
        EXPECT_TRUE(ui_.isOnScreen(map->searchBar));
        // The map must end inside the window, with half a point allowed for rounding: in a window
        // 768 high, a bottom edge at 768.5 passes and one at 769 fails.
        EXPECT_LE(map->mapView->frame().maxY(), chat.view()->window()->bounds().height() + 0.5);
      });
  chat.dismissViewController(false);
  ui_.settle();
  auto viewer = std::make_shared<ChatMapViewController>();
  viewer->initWithLocation({21.03, 105.85}, true, false, &chat);
  inBothOrientations(
      "attach-location-viewer",
      [&] {
        // Presented on the first pass only. The second rotates the same viewer in place, so its
        // live layout is tested, whereas the picker above is closed and opened afresh.
        if (!chat.presentedViewController()) chat.presentViewController(viewer, false);
      },
      [&] { EXPECT_TRUE(ui_.isOnScreen(viewer->btnRoute)); });
  chat.dismissViewController(false);
}

}  // namespace
