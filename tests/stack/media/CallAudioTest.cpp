// Where a call's sound comes from when nobody installed a provider: the
// process's audio device, so a window run with a real device is heard and
// hears, and the silent default stays silent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "stack/media/CallAudio.h"

namespace {

// A device with a microphone and a loudspeaker that only counts.
class TwoEndDevice : public platform::audio::RecordingAudioDevice {
 public:
  std::shared_ptr<platform::audio::PcmSource> openCapture(int rate, std::string*) override {
    ++opened;
    return std::make_shared<platform::audio::LoopbackPair>(rate)->source();
  }
  std::shared_ptr<platform::audio::PcmSink> openPlayback(int rate, std::string*) override {
    ++opened;
    return std::make_shared<platform::audio::MemorySink>(rate);
  }
  int opened = 0;
};

class CallAudioTest : public ::testing::Test {
 protected:
  void TearDown() override {
    media::setCallPlaybackVolume(1.0);
    media::setCallAudioProvider(nullptr);
    platform::audio::AudioDevice::setShared(nullptr);
  }
};

TEST_F(CallAudioTest, WithoutAProviderTheProcessDeviceGivesTheEnds) {
  platform::audio::AudioDevice::setShared(std::make_shared<platform::audio::RecordingAudioDevice>());
  media::CallAudioEnds silent = media::openCallAudio(8000);
  EXPECT_EQ(silent.capture, nullptr);
  EXPECT_EQ(silent.playback, nullptr);

  auto device = std::make_shared<TwoEndDevice>();
  platform::audio::AudioDevice::setShared(device);
  media::CallAudioEnds ends = media::openCallAudio(16000);
  ASSERT_NE(ends.capture, nullptr);
  ASSERT_NE(ends.playback, nullptr);
  EXPECT_EQ(ends.capture->sampleRate(), 16000);
  EXPECT_EQ(ends.playback->sampleRate(), 16000);

  // A provider, as tests and benchmarks install, still comes first.
  media::setCallAudioProvider([](int) { return media::CallAudioEnds{}; });
  media::CallAudioEnds provided = media::openCallAudio(8000);
  EXPECT_EQ(provided.capture, nullptr);
  EXPECT_EQ(device->opened, 2);
}

// The call volume scales each frame before it is played; it starts as
// received and holds to 0..1.
TEST_F(CallAudioTest, TheCallVolumeScalesWhatIsPlayed) {
  EXPECT_EQ(media::callPlaybackVolume(), 1.0);
  const struct {
    double set, held;
    std::vector<int16_t> played;
  } cases[] = {
      {1.0, 1.0, {1000, -2000, 32767, -32768}},
      {0.5, 0.5, {500, -1000, 16384, -16384}},
      {0.0, 0.0, {0, 0, 0, 0}},
      {1.7, 1.0, {1000, -2000, 32767, -32768}},
      {-0.2, 0.0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    media::setCallPlaybackVolume(c.set);
    EXPECT_EQ(media::callPlaybackVolume(), c.held);
    std::vector<int16_t> frame = {1000, -2000, 32767, -32768};
    media::applyCallPlaybackVolume(frame.data(), frame.size());
    EXPECT_EQ(frame, c.played);
  }
}

}  // namespace
