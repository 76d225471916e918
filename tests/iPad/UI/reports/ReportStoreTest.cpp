// The video report store: names of recordings, what a stored movie is
// described as, recording through the camera picker (stored, cancelled,
// no camera, no movie capture), names that repeat, and moves.
#include <gtest/gtest.h>

#include <ctime>

#include "iPad/UI/reports/VideoManagerUtil.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/video/MovieAsset.h"
#include "platform/video/VideoView.h"
#include "tests/iPad/UI/reports/ReportsFixture.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/WaitFor.h"

namespace reportstest {
namespace {

using platform::video::ImagePickerController;

// These tests reach the report store from two sides: by calling its naming, describing and moving
// functions directly, and by recording through the screen and its camera picker. The pending and
// uploaded folders are the state they share: a test puts or records a movie there, then compares
// bytes, listed records and alerts. File names come from the clock at the end of a recording, so a
// test that expects a certain name sets setNowForNames before the picker finishes. localTime
// builds such moments in the machine's own time zone, which keeps the expected names the same in
// every zone.
platform::WallTime localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so March 2014 goes in as 114 and 2.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // With -1 mktime itself works out whether summer time applies on that day; a fixed 0 would shift
  // the hour by one in zones already on summer time.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class ReportStoreTest : public ReportsTest {
 protected:
  // The camera switches and the movie fixture are static and outlive a test, so each is put back
  // here; otherwise the next test in the same process could start without a camera.
  void TearDown() override {
    ImagePickerController::setCameraAvailable(true);
    ImagePickerController::setMovieCaptureAvailable(true);
    ImagePickerController::setMovieFixture({});
    ReportsTest::TearDown();
  }
};

// The hour has no leading zero while minutes and seconds do: 13:05:09 becomes 1, 05, 09 and so
// 10509. Midnight and noon both read 12. Nothing marks morning or afternoon, so two moments twelve
// hours apart share a name.
TEST_F(ReportStoreTest, RecordingsAreNamedByTheirEndOnTheTwelveHourClock) {
  struct Case {
    int hour, minute, second;
    const char* name;
  } cases[] = {
      {13, 5, 9, "03-27-2014-10509.mov"},
      {9, 5, 9, "03-27-2014-90509.mov"},
      {0, 0, 0, "03-27-2014-120000.mov"},
      {12, 59, 59, "03-27-2014-125959.mov"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VideoManagerUtil::fileNameForDate(localTime(2014, 3, 27, c.hour, c.minute, c.second)), c.name);
}

// Both formats cut off and do not round. 59.9 seconds stay 0:59, and 3600 seconds read 60:00
// because minutes do not roll over into hours. Sizes are in units of 1048576 bytes: 1048575 bytes
// are 0.99999 of one and read 0.999, where rounding would give 1.000.
TEST_F(ReportStoreTest, DurationsAndSizesReadAsTheListsShowThem) {
  struct Duration {
    double seconds;
    const char* text;
  } durations[] = {{59.9, "0:59"}, {3600, "60:00"}, {75, "1:15"}, {0, "0:00"}};
  for (const auto& d : durations) EXPECT_EQ(MVideoInfo::formatDuration(d.seconds), d.text) << d.seconds;
  struct Size {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{1048576, "1.000"}, {524288, "0.500"}, {5000000, "4.768"}, {0, "0.000"}, {1048575, "0.999"}};
  for (const auto& s : sizes) EXPECT_EQ(MVideoInfo::formatSize(s.bytes), s.text) << s.bytes;
}

TEST_F(ReportStoreTest, AStoredMovieIsDescribedWithItsLengthPictureAndTimes) {
  movie(pending("03-27-2014-10509.mov"), 32, 0.1);  // 3.2 seconds
  auto info = MVideoInfo::initWithName("03-27-2014-10509.mov");
  std::shared_ptr<MVideoInfo> posted;
  // Registered before start(), so the notification cannot be missed.
  platform::NotificationCenter::defaultCenter().addObserver(
      this, MVideoInfo::kFinishThumNail,
      [&](const platform::Notification& n) { posted = n.objectAs<MVideoInfo>(); });
  info->start();
  // start() returns with the description still under way; once drainGlobal returns, the
  // notification must have come, carrying this same record and not a copy.
  EXPECT_EQ(info->status, MVideoInfo::kDescribing);
  platform::dispatch::drainGlobal();
  ASSERT_EQ(posted, info);
  // The fields below are filled in by work on the global queue, so they are read under the
  // record's own lock.
  std::lock_guard<std::mutex> guard(info->lock());
  EXPECT_EQ(info->status, MVideoInfo::kDescribed);
  EXPECT_EQ(info->_duration, "0:03");
  EXPECT_EQ(info->_size, MVideoInfo::formatSize(fs::file_size(pending("03-27-2014-10509.mov"))));
  ASSERT_TRUE(info->_thumb);
  EXPECT_EQ(info->_thumb->pixelWidth(), 64);
  EXPECT_FALSE(info->isUploaded);
  // The start of the recording is its last write time less the length in whole seconds: 3.2
  // seconds count as 3.
  EXPECT_NEAR(info->_recordTime, info->_lastTime - 3, 1e-6);  // whole seconds
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is compared with seconds since 1970.
  auto modified = fs::last_write_time(pending("03-27-2014-10509.mov"));
  double expected = std::chrono::duration<double>(
                        std::chrono::file_clock::to_sys(modified).time_since_epoch()).count();
  EXPECT_NEAR(info->_lastTime, expected, 1e-3);
  // The callback writes to the local `posted` by reference, so it is unregistered while that
  // variable still exists.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(ReportStoreTest, AVideoOnlyInUploadedIsDescribedFromThereAndAMissingOneReadsEmpty) {
  movie(uploaded("a.mov"), 12, 1.0);  // 12 s: twelve pictures of a second each
  auto record = MVideoInfo::initWithName("a.mov");
  auto described = record->getVideoInfomation("a.mov");
  // Finding the file in the uploaded folder marks the record that was asked as well as the one
  // handed back.
  EXPECT_TRUE(record->isUploaded);
  EXPECT_TRUE(described->isUploaded);
  EXPECT_EQ(described->_duration, "0:12");
  EXPECT_TRUE(described->_thumb);

  // A name found in neither folder still gives a record, not null: zero length, zero size and no
  // picture, yet a time above zero.
  auto gone = MVideoInfo::initWithName("gone.mov")->getVideoInfomation("gone.mov");
  EXPECT_EQ(gone->_duration, "0:00");
  EXPECT_EQ(gone->_size, "0.000");
  EXPECT_FALSE(gone->_thumb);
  EXPECT_GT(gone->_lastTime, 0);
}

TEST_F(ReportStoreTest, ARecordingIsStoredUnderItsEndTimeAndTheBarsComeBack) {
  fs::path fixture = env.root() / "fixture.mov";
  movie(fixture, 20, 0.1);
  // pick() hands over this file as if the camera had just filmed it, so the stored bytes can be
  // compared with a known movie.
  ImagePickerController::setMovieFixture(fixture);
  showScreen();
  // Set before the tap, since the name is taken from this clock when the recording ends: 13:05:09
  // gives 10509.
  screen->videoManager()->setNowForNames([] { return localTime(2014, 3, 27, 13, 5, 9); });
  ASSERT_TRUE(ui.tap(screen->view()->viewWithTag(PageController::kRecordButtonTag)));
  ui.advance(1);
  ASSERT_NE(picker(), nullptr);
  EXPECT_EQ(picker()->sourceType, ImagePickerController::SourceType::Camera);
  EXPECT_EQ(picker()->mediaTypes, std::vector<std::string>{ImagePickerController::kMediaTypeMovie});
  EXPECT_EQ(picker()->cameraDevice, ImagePickerController::CameraDevice::Front);
  EXPECT_EQ(picker()->videoMaximumDuration, 180.0);
  EXPECT_EQ(picker()->videoQuality, 1);
  EXPECT_TRUE(ui.app().isStatusBarHidden());
  EXPECT_TRUE(nav->isNavigationBarHidden());

  ASSERT_TRUE(picker()->pick());
  ui.advance(1);
  EXPECT_EQ(picker(), nullptr);
  EXPECT_EQ(readFile(pending("03-27-2014-10509.mov")), readFile(fixture));
  // Storing a recording also leaves the uploaded folder in place, though nothing has been sent
  // yet.
  EXPECT_TRUE(fs::is_directory(uploaded()));
  EXPECT_FALSE(ui.app().isStatusBarHidden());
  EXPECT_FALSE(nav->isNavigationBarHidden());
  // The screen heard of it and lists the new video.
  ASSERT_EQ(screen->videos().size(), 1u);
  EXPECT_EQ(screen->videos()[0]->_name, "03-27-2014-10509.mov");

  // Twelve hours later the name repeats: the first video stays as it was.
  std::string first = readFile(pending("03-27-2014-10509.mov"));
  // The second movie has 5 pictures instead of 20, so its bytes differ and the checks below can
  // tell an overwritten first file from a kept one.
  movie(fixture, 5, 0.1);
  screen->videoManager()->setNowForNames([] { return localTime(2014, 3, 27, 1, 5, 9); });
  screen->videoManager()->RecordVideo(1);
  ui.advance(1);
  ASSERT_NE(picker(), nullptr);
  ASSERT_TRUE(picker()->pick());
  ui.advance(1);
  EXPECT_EQ(readFile(pending("03-27-2014-10509.mov")), first);
  // 01:05:09 also gives 10509, so the newcomer gets -2 ahead of the extension.
  EXPECT_EQ(readFile(pending("03-27-2014-10509-2.mov")), readFile(fixture));
}

// A full disk (a small tmpfs as the documents folder): the recording is not
// stored, the user is told why, nothing half-written is listed; with room
// again the next recording is stored.
TEST_F(ReportStoreTest, ARecordingTheDiskCannotTakeIsNotListedAndTheUserIsTold) {
  fs::path fixture = env.root() / "fixture.mov";
  // Written before the small disk is mounted and filled, so the movie to pick is whole and only
  // storing it can fail.
  movie(fixture, 40, 0.1);
  ImagePickerController::setMovieFixture(fixture);
  // The folder must exist before a disk can be mounted over it.
  fs::create_directories(platform::paths::documents());
  itulvex::test::SmallDisk disk(platform::paths::documents());
  // Where the small disk cannot be mounted, the test is skipped with the reason and does not count
  // as failed.
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  showScreen();
  screen->videoManager()->setNowForNames([] { return localTime(2014, 3, 27, 13, 5, 9); });
  // Filled only after the screen is up, so the lack of space meets the recording and not the
  // opening of the screen.
  ASSERT_TRUE(disk.fill());
  using platform::ui::Orientation;
  struct Step {
    const char* name;
    Orientation orientation;
    bool full;
  } steps[] = {{"landscape", Orientation::LandscapeLeft, true},
               {"portrait", Orientation::Portrait, true},
               {"room again", Orientation::Portrait, false}};
  for (const auto& [name, orientation, full] : steps) {
    SCOPED_TRACE(name);
    ui.rotate(orientation);
    ui.settle();
    screen->videoManager()->RecordVideo(1);
    ui.advance(1);
    ASSERT_NE(picker(), nullptr);
    ASSERT_TRUE(picker()->pick());
    ui.advance(1);
    if (full) {
      auto* alert = ui.topAlert();
      ASSERT_NE(alert, nullptr);
      EXPECT_EQ(alert->message(), "Not enough storage space, the video could not be saved");
      EXPECT_FALSE(fs::exists(pending("03-27-2014-10509.mov")));
      EXPECT_TRUE(screen->videos().empty());
      picture(std::string("report-full-disk-") + name);
      ASSERT_TRUE(ui.tapAlertButton("Close"));
      ui.settle();
      // The disk stays full through the landscape and portrait steps and is released at the end of
      // the second, so that the third finds room.
      if (orientation == Orientation::Portrait) disk.release();
    } else {
      EXPECT_TRUE(ui.alerts().empty());
      // The clock stands still over all three steps, so each asks for the same name. Getting it
      // without a -2 shows that the two failed attempts left no file behind.
      EXPECT_EQ(readFile(pending("03-27-2014-10509.mov")), readFile(fixture));
      ASSERT_EQ(screen->videos().size(), 1u);
    }
  }
}

TEST_F(ReportStoreTest, TheRecorderFilmsThroughItsOwnRecordAndStopButtons) {
  using platform::ui::Orientation;
  fs::path fixture = env.root() / "fixture.mov";
  movie(fixture, 20, 0.1);
  ImagePickerController::setMovieFixture(fixture);
  showScreen();
  // The second time differs from the first so that the two names do: 14:06:10 becomes 2, 06, 10
  // and so 20610.
  struct Case {
    Orientation orientation;
    const char* suffix;
    int hour, minute, second;
    const char* stored;
  } cases[] = {{Orientation::LandscapeLeft, "-landscape", 13, 5, 9, "03-27-2014-10509.mov"},
               {Orientation::Portrait, "-portrait", 14, 6, 10, "03-27-2014-20610.mov"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    ui.rotate(c.orientation);
    ui.settle();
    // The case is captured by value, because the manager calls this function later, when the
    // recording ends.
    screen->videoManager()->setNowForNames([c] { return localTime(2014, 3, 27, c.hour, c.minute, c.second); });
    ASSERT_TRUE(ui.tap(screen->view()->viewWithTag(PageController::kRecordButtonTag)));
    ui.advance(1);
    ASSERT_NE(picker(), nullptr);
    // The camera's live picture under the record button and Cancel.
    ASSERT_TRUE(waitForLivePicture());
    ASSERT_NE(picker()->captureButton(), nullptr);
    EXPECT_TRUE(ui.isOnScreen(picker()->captureButton()));
    EXPECT_TRUE(ui.isOnScreen(picker()->cancelButton()));
    EXPECT_EQ(picker()->captureButton()->accessibilityLabel(), "Record");
    ASSERT_TRUE(ui.tap(picker()->captureButton()));
    ui.advance(12.5);
    // The label counts whole seconds: 12.5 shows as 12.
    EXPECT_EQ(picker()->elapsedLabel()->text(), "00:00:12");
    EXPECT_EQ(picker()->captureButton()->accessibilityLabel(), "Stop");
    // The recorder hides the status bar: the time moves up into its place.
    EXPECT_LT(picker()->elapsedLabel()->frame().minY(), 20);
    picture(std::string("reports-recorder") + c.suffix);

    // The same button stops the recording, and that alone stores it; pick() is not called here.
    ASSERT_TRUE(ui.tap(picker()->captureButton()));
    ui.advance(1);
    EXPECT_EQ(picker(), nullptr);
    // What the camera filmed between the two taps is stored, not a movie
    // given beforehand.
    ASSERT_TRUE(fs::exists(pending(c.stored)));
    // The fixture is still set, so different bytes prove that the filmed movie took precedence
    // over it.
    EXPECT_NE(readFile(pending(c.stored)), readFile(fixture));
    auto filmed = platform::video::describeMovie(pending(c.stored));
    ASSERT_TRUE(filmed.has_value());
    ASSERT_TRUE(filmed->firstFrame) << filmed->durationSeconds << " " << fs::file_size(pending(c.stored));
    EXPECT_EQ(filmed->firstFrame->pixelWidth(), 480) << "the live picture's size";
    EXPECT_FALSE(ui.app().isStatusBarHidden());
    EXPECT_FALSE(nav->isNavigationBarHidden());
  }
  EXPECT_EQ(screen->videos().size(), 2u);
}

TEST_F(ReportStoreTest, ACancelledOrImpossibleRecordingLeavesNoFile) {
  showScreen();
  screen->videoManager()->RecordVideo(1);
  ui.advance(1);
  ASSERT_NE(picker(), nullptr);
  // Cancelling must also bring back both bars that the picker had hidden.
  picker()->cancel();
  ui.advance(1);
  EXPECT_EQ(picker(), nullptr);
  EXPECT_FALSE(ui.app().isStatusBarHidden());
  EXPECT_FALSE(nav->isNavigationBarHidden());

  // A camera that cannot film movies says so; no camera says nothing.
  ImagePickerController::setMovieCaptureAvailable(false);
  screen->videoManager()->RecordVideo(1);
  ui.advance(1);
  EXPECT_EQ(picker(), nullptr);
  ASSERT_NE(ui.topSheet(), nullptr);
  EXPECT_EQ(ui.topSheet()->title(), "Sorry but your device does not support video recording");
  ASSERT_TRUE(ui.tapSheetButton("OK"));

  // Movie capture is still switched off here, so the missing sheet shows that a missing camera is
  // noticed first and ends the attempt silently.
  ImagePickerController::setCameraAvailable(false);
  screen->videoManager()->RecordVideo(1);
  ui.advance(1);
  EXPECT_EQ(picker(), nullptr);
  EXPECT_EQ(ui.topSheet(), nullptr);
  // The pending folder may not have been created at all, which is as good as an empty one.
  EXPECT_TRUE(!fs::exists(pending()) || fs::is_empty(pending()));
}

TEST_F(ReportStoreTest, AMoveSaysWhetherItMovedAndNeverOverwrites) {
  writeFile(pending("a.mov"), "new");
  writeFile(uploaded("b.mov"), "old");
  writeFile(pending("b.mov"), "other");
  // Moving files needs no screen, so the helper is made without a view controller.
  auto util = VideoManagerUtil::initWithViewController(nullptr);
  EXPECT_TRUE(util->moveVideoFileFromPath("app/video/a.mov", "uploaded/a.mov"));
  EXPECT_EQ(readFile(uploaded("a.mov")), "new");
  EXPECT_FALSE(fs::exists(pending("a.mov")));
  // A missing source and a taken target both give false; in the second case neither file changes.
  EXPECT_FALSE(util->moveVideoFileFromPath("app/video/missing.mov", "uploaded/missing.mov"));
  EXPECT_FALSE(util->moveVideoFileFromPath("app/video/b.mov", "uploaded/b.mov"));
  EXPECT_EQ(readFile(uploaded("b.mov")), "old");
  EXPECT_EQ(readFile(pending("b.mov")), "other");
}

}  // namespace
}  // namespace reportstest
