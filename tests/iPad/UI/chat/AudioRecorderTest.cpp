// The voice recorder on its own: what it refuses to make, when it refuses
// to record, and that a refused recording writes no file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Dispatch.h"
#include "platform/MediaPermission.h"
#include "platform/RunLoop.h"
#include "platform/audio/AudioRecorder.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::audio::AudioRecorder;
using platform::audio::AudioRecorderSettings;

// Each case has one thing wrong, named in its first field, so a failure points to the check that
// let it through. A refusal means a null recorder together with a text in error.
TEST(AudioRecorderTest, SettingsTheEncoderCannotTakeAndMissingFoldersAreRefused) {
  platform::test::PlatformTestEnv env;
  struct Case {
    const char* what;
    std::filesystem::path file;
    double rate;
    int channels;
  } cases[] = {{"three channels", env.root() / "a.m4a", 16000, 3},
               {"no channel", env.root() / "a.m4a", 16000, 0},
               {"4 kHz", env.root() / "a.m4a", 4000, 1},
               {"no folder", env.root() / "missing" / "a.m4a", 16000, 2}};
  for (const auto& c : cases) {
    AudioRecorderSettings s;
    s.sampleRate = c.rate;
    s.numberOfChannels = c.channels;
    // Declared inside the loop so that it starts empty: a text found afterwards comes from this
    // case.
    std::string error;
    EXPECT_EQ(AudioRecorder::create(c.file, s, &error), nullptr) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(AudioRecorderTest, NoMicrophoneOrARefusalRecordsNothing) {
  platform::test::PlatformTestEnv env;
  // Both passes share this counter, so it has to stay at 0 to the end.
  struct Delegate : platform::audio::AudioRecorderDelegate {
    int finished = 0;
    void audioRecorderDidFinishRecording(AudioRecorder&, bool) override { ++finished; }
  } delegate;
  // Pass 0 has no microphone at all; pass 1 has one, but the user has refused access to it.
  for (int refusal = 0; refusal < 2; ++refusal) {
    AudioRecorder::setInputAvailable(refusal != 0);
    platform::MediaPermission::shared().reset();
    if (refusal) {
      platform::MediaPermission::shared().setPromptAnswer(platform::MediaPermission::Kind::Microphone, false);
      // The prompt's answer arrives through the queue, so its callback is ignored and the status
      // is read after the drain.
      platform::MediaPermission::shared().requestAccess(platform::MediaPermission::Kind::Microphone, [](bool) {});
      platform::dispatch::drainGlobal();  // the answer is in
      ASSERT_EQ(platform::MediaPermission::shared().status(platform::MediaPermission::Kind::Microphone),
                platform::MediaPermission::Status::Denied);
    }
    auto file = env.root() / "note.m4a";
    auto recorder = AudioRecorder::create(file, {});
    // Creation succeeds in both passes; the refusal comes only from record().
    ASSERT_NE(recorder, nullptr);
    recorder->setDelegate(&delegate);
    EXPECT_FALSE(recorder->record());
    EXPECT_FALSE(recorder->isRecording());
    // Time passes and stop() is called so that a late start or a stray end would show up in the
    // counter or as a file.
    env.advance(platform::seconds(3));
    recorder->stop();
    EXPECT_EQ(delegate.finished, 0) << "nothing was recorded, nothing ends";
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  AudioRecorder::setInputAvailable(true);
}

}  // namespace
