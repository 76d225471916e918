// Where a call's sound comes from when nobody installed a provider: the
// process's audio device, so a window run with a real device is heard and
// hears, and the silent default stays silent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
