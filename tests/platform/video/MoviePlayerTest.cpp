/*
 * Plays a short movie, encoded on the spot by MovieWriter, in a MoviePlayerController and checks
 * the pictures, button title, position, end notification and call log. The fixture supplies the
 * movie and copies the picture on view, so a test can compare what is shown at different moments.
 * Tests move playback along with env.advance and then read the player's state. A second test gives
 * the player a path with no file and a file of plain text, and expects it to stay stopped.
 */
#include "platform/video/MoviePlayer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/NotificationCenter.h"
#include "platform/video/FrameSource.h"
#include "platform/video/MovieWriter.h"
#include "platform/video/VideoView.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::video {
namespace {

using platform::test::PlatformTest;

class MoviePlayerTest : public PlatformTest {
 protected:
  // Two seconds of the moving test pattern at 15 pictures a second, as the
  // camera's recordings are written.
  std::filesystem::path writeMovie(const std::string& name) {
    // The path comes back even when the writer fails; the failed expectations then mark the test.
    auto path = env.root() / name;
    auto writer = MovieWriter::create(path);
    EXPECT_TRUE(writer);
    if (!writer) return path;
    VideoOutputSettings s;
    s.width = 176, s.height = 144, s.averageBitRate = 256 * 1024, s.maxKeyFrameInterval = 15;
    s.profileLevel = kProfileLevelH264Baseline30;
    s.expectedFrameRate = 15;
    EXPECT_TRUE(writer->addInput(s));
    EXPECT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(0);
    TestPatternSource pattern;
    for (int i = 0; i < 30; ++i) {
      auto buffer = PixelBuffer::create(PixelFormat::NV12, 176, 144);
      pattern.render(*buffer, uint64_t(i) * 8);
      // The last picture starts at 29 * 66666 = 1933314 microseconds, and one more frame brings
      // the movie to about 2.0 s, the duration the test expects.
      EXPECT_TRUE(writer->appendPixelBuffer(*buffer, int64_t(i) * 66666));
    }
    EXPECT_TRUE(writer->finishWriting()) << writer->error();
    return path;
  }

  // Returns the pixels by value, so an earlier picture can still be compared after the player has
  // moved on. Empty means there is no current picture.
  static std::vector<uint8_t> shown(MoviePlayerController& player) {
    auto picture = player.pictureView()->currentPicture();
    return picture ? picture->bgra : std::vector<uint8_t>{};
  }
};

TEST_F(MoviePlayerTest, PlaysChangingPicturesWithItsControlsAndSaysWhenItEnds) {
  MoviePlayerController player;
  player.view()->setFrame({0, 0, 480, 360});
  int finished = 0;
  NotificationCenter::defaultCenter().addObserver(
      this, MoviePlayerController::kPlaybackDidFinish, [&](const Notification&) { ++finished; }, &player);

  player.setContentURL("file://" + writeMovie("clip.mov").string());
  EXPECT_NEAR(player.duration(), 2.0, 0.15);
  ASSERT_EQ(player.picturesShown(), 1u) << "the first picture shows before playing";
  const auto first = shown(player);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(player.playButton()->titleForState(platform::ui::ControlState::Normal), "Play");

  player.play();
  EXPECT_EQ(player.playbackState(), MoviePlayerController::PlaybackState::Playing);
  EXPECT_EQ(player.playButton()->titleForState(platform::ui::ControlState::Normal), "Pause");
  env.advance(platform::milliseconds(500));
  // Half a second at 15 pictures a second covers about 7 pictures, so 5 leaves some slack.
  EXPECT_GE(player.picturesShown(), 5u);
  const auto later = shown(player);
  EXPECT_NE(later, first) << "the pictures move on";
  EXPECT_NEAR(player.currentPlaybackTime(), 0.5, 0.1);

  // Paused, the picture and the position stand still.
  player.pause();
  const uint64_t atPause = player.picturesShown();
  env.advance(platform::milliseconds(500));
  EXPECT_EQ(player.picturesShown(), atPause);
  EXPECT_EQ(shown(player), later);
  EXPECT_NEAR(player.currentPlaybackTime(), 0.5, 0.1);

  // The slider seeks: back to the start shows the first picture again.
  player.positionSlider()->setValue(0);
  // The test itself hands the slider's value to the player, so the seek is checked through
  // setCurrentPlaybackTime.
  player.setCurrentPlaybackTime(player.positionSlider()->value());
  EXPECT_EQ(shown(player), first);
  EXPECT_EQ(player.elapsedLabel()->text(), "0:00");

  player.play();
  // Playback restarts from 0 after the seek, so 2.5 s runs past the end of the 2 s movie.
  env.advance(platform::milliseconds(2500));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(player.playbackState(), MoviePlayerController::PlaybackState::Stopped);
  // Neither the seek nor reaching the end adds an entry to the call log.
  EXPECT_EQ(player.calls(), (std::vector<std::string>{"play", "pause", "play"}));

  // Played again from the end, it starts over.
  player.play();
  EXPECT_LT(player.currentPlaybackTime(), 0.1);
  player.stop();
  // The handler refers to the local count, so it is removed before that count goes out of scope.
  NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(MoviePlayerTest, AFileThatIsNoMovieSaysSoAndDoesNotPlay) {
  const std::filesystem::path cases[] = {env.root() / "missing.mov", env.root() / "junk.mov"};
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // player opens it.
  std::ofstream(cases[1]) << "not a movie at all";
  for (const auto& file : cases) {
    MoviePlayerController player;
    player.view()->setFrame({0, 0, 320, 240});
    player.setContentURL(file.string());
    player.play();
    EXPECT_EQ(player.playbackState(), MoviePlayerController::PlaybackState::Stopped) << file;
    EXPECT_FALSE(player.playButton()->isEnabled()) << file;
    EXPECT_EQ(player.picturesShown(), 0u) << file;
    env.advance(platform::seconds(1));
  }
}

}  // namespace
}  // namespace platform::video
