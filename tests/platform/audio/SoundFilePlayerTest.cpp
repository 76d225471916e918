/*
 * Checks a sound file player against WAV files written on the spot and a device that stores the
 * samples it receives. Time moves only when a test advances the environment's clock, so position,
 * samples delivered and the finish callback can be compared at chosen moments. One test plays
 * files of several rates to the end; the other stops halfway and then tries files that can't be
 * opened.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/audio/NullAudioDevice.h"
#include "platform/audio/PcmStream.h"
#include "platform/audio/SoundFilePlayer.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::audio {
namespace {

// A device whose loudspeaker keeps what it is given.
class SinkDevice : public NullAudioDevice {
 public:
  // The sink is shared with the test, which can read it after the player is done. It stays null
  // until the player opens playback, and another opening replaces it.
  std::shared_ptr<PcmSink> openPlayback(int sampleRate, std::string*) override {
    sink = std::make_shared<MemorySink>(sampleRate);
    return sink;
  }
  std::shared_ptr<MemorySink> sink;
};

// `seconds` of a 440 Hz tone, 16-bit mono at `rate`.
void writeWav(const std::filesystem::path& file, double seconds, uint32_t rate) {
  // Shifting out the bytes gives little-endian order on any host: 0x1234 in le16 becomes 34 12.
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Two bytes per sample: 2 seconds at 16000 make 32000 samples and 64000 data bytes. The RIFF
  // size is then 64036, the 36 being the header bytes that follow that field, up to the data.
  const uint32_t samples = uint32_t(seconds * rate), data = samples * 2;
  std::string bytes = "RIFF" + le32(36 + data) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                      le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data);
  // The peak of 8000 fits 16 bits. The step through int16_t is needed because converting a
  // negative double straight to an unsigned type is undefined.
  for (uint32_t i = 0; i < samples; ++i) bytes += le16(uint16_t(int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate))));
  std::ofstream(file, std::ios::binary) << bytes;
}

class SoundFilePlayerTest : public ::testing::Test {
 protected:
  platform::test::PlatformTestEnv env;
};

TEST_F(SoundFilePlayerTest, DecodesTimesAndFeedsTheDeviceUntilTheEnd) {
  struct Case {
    const char* name;
    double seconds;
    uint32_t rate;
  };
  for (const Case& c : {Case{"16 kHz", 2.0, 16000}, Case{"8 kHz resampled", 1.5, 8000}, Case{"44.1 kHz", 0.5, 44100}}) {
    SCOPED_TRACE(c.name);
    auto file = env.home() / "note.wav";
    writeWav(file, c.seconds, c.rate);
    auto device = std::make_shared<SinkDevice>();
    std::string error;
    auto player = SoundFilePlayer::open(file, &error, device);
    ASSERT_NE(player, nullptr) << error;
    EXPECT_NEAR(player->duration(), c.seconds, 0.01);
    EXPECT_NEAR(SoundFilePlayer::durationOfFile(file), c.seconds, 0.01);
    int finished = 0;
    player->setFinishedHandler([&](bool ok) {
      EXPECT_TRUE(ok);
      ++finished;
    });
    ASSERT_TRUE(player->play());
    env.advance(platform::seconds(c.seconds / 2));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_NEAR(player->currentTime(), c.seconds / 2, 0.05);
    ASSERT_NE(device->sink, nullptr);
    // The sink is fed in step with the clock: halfway through, it holds about half the sound,
    // counted at the player's own rate whatever the file's rate is.
    EXPECT_NEAR(double(device->sink->samples().size()) / SoundFilePlayer::kSampleRate, c.seconds / 2, 0.05);
    // Half the length has already played, so this runs past the end: for the 2 second file, to 3
    // seconds.
    env.advance(platform::seconds(c.seconds));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(finished, 1);
    // An exact match: no sample is lost or added at the tail.
    EXPECT_EQ(device->sink->samples().size(), player->samples().size());
  }
}

TEST_F(SoundFilePlayerTest, StopHoldsThePlaceAndUnreadableFilesAreRefused) {
  auto file = env.home() / "note.wav";
  writeWav(file, 1.0, 16000);
  auto player = SoundFilePlayer::open(file, nullptr, std::make_shared<NullAudioDevice>());
  ASSERT_NE(player, nullptr);
  int finished = 0;
  player->setFinishedHandler([&](bool) { ++finished; });
  player->play();
  env.advance(platform::seconds(0.4));
  player->stop();
  const double at = player->currentTime();
  // Only 0.6 seconds were left, so a player that had not really stopped would have finished by
  // now.
  env.advance(platform::seconds(2));
  EXPECT_DOUBLE_EQ(player->currentTime(), at);
  EXPECT_EQ(finished, 0);

  struct Bad {
    const char* name;
    std::string bytes;
  };
  for (const Bad& b : {Bad{"text", "not a sound at all"}, Bad{"empty", ""}}) {
    SCOPED_TRACE(b.name);
    auto bad = env.home() / "bad.m4a";
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // open. Opening truncates, so the empty case keeps nothing of the text case.
    std::ofstream(bad, std::ios::binary) << b.bytes;
    std::string error;
    EXPECT_EQ(SoundFilePlayer::open(bad, &error), nullptr);
    EXPECT_FALSE(error.empty());
    // There is no error text here; a length of 0 is the whole answer for an unreadable file.
    EXPECT_EQ(SoundFilePlayer::durationOfFile(bad), 0);
  }
  std::string error;
  EXPECT_EQ(SoundFilePlayer::open(env.home() / "missing.wav", &error), nullptr);
  EXPECT_NE(error.find("no such sound file"), std::string::npos);
}

}  // namespace
}  // namespace platform::audio
