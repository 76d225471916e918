// A voice recording on a real full disk (a small tmpfs): the recorder says
// it failed, leaves no file cut short, and records again once there is room.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/audio/AudioRecorder.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/SmallDisk.h"

namespace {

using platform::audio::AudioRecorder;

// One delegate serves both rounds of the test, so finished adds up across them and error keeps the
// first round's text.
struct Delegate : platform::audio::AudioRecorderDelegate {
  int finished = 0;
  bool lastOk = false;
  std::string error;
  void audioRecorderDidFinishRecording(AudioRecorder&, bool ok) override {
    ++finished;
    lastOk = ok;
  }
  void audioRecorderEncodeErrorDidOccur(AudioRecorder&, const std::string& e) override { error = e; }
};

TEST(AudioRecorderFullDisk, ARecordingTheDiskRefusesFailsAndLeavesNoFile) {
  platform::test::PlatformTestEnv env;
  env.echoLog(false);
  itulvex::test::SmallDisk disk(env.root() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  AudioRecorder::setInputAvailable(true);
  Delegate delegate;
  auto file = disk.folder() / "note.m4a";
  ASSERT_TRUE(disk.fill());
  // The full disk comes first, and both rounds use the same path: the second shows that the failed
  // recording left nothing behind that blocks a new one.
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "room again");
    auto recorder = AudioRecorder::create(file, {});
    ASSERT_NE(recorder, nullptr);
    recorder->setDelegate(&delegate);
    recorder->prepareToRecord();
    ASSERT_TRUE(recorder->record());
    env.advance(platform::seconds(20));  // about 80 kB of sound
    recorder->stop();
    // The finish callback comes once per round, for a failed recording too, so the running total
    // is 1 and then 2.
    EXPECT_EQ(delegate.finished, full ? 1 : 2);
    EXPECT_EQ(delegate.lastOk, !full);
    // With the disk full, even a partial file must be gone after stop().
    EXPECT_EQ(std::filesystem::exists(file), !full);
    if (full) {
      EXPECT_NE(delegate.error.find("No space left on device"), std::string::npos) << delegate.error;
      // Freeing the space only after the failure checks is what gives the second round its room.
      disk.release();
    } else {
      auto info = platform::audio::probeAudioFile(file);
      ASSERT_TRUE(info);
      // The 20 seconds recorded must come back as 19.5 to 20.5, which a file cut short would miss.
      EXPECT_NEAR(info->duration, 20.0, 0.5);
    }
  }
}

}  // namespace
