// Real playback on ALSA's "null" PCM, which needs no sound card: the decode
// and write path runs for real, at full speed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include "platform/audio/AlsaAudioDevice.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using platform::test::PlatformTest;

// A mono 16-bit PCM WAV of `frames` samples of a square wave.
void writeWav(const std::filesystem::path& path, uint32_t frames, uint32_t rate = 8000) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) u16((i / 10) % 2 ? 0x1000 : 0xF000);
}

using testsupport::waitFor;

class AlsaTest : public PlatformTest {};

TEST_F(AlsaTest, PlaysFilesAndTonesOnTheNullPcm) {
#ifndef ITULVEX_HAVE_ALSA
  GTEST_SKIP() << "built without ALSA and libsndfile";
#else
  env.echoLog(false);
  std::string error;
  auto device = platform::audio::AlsaAudioDevice::open("null", &error);
  if (!device) GTEST_SKIP() << "ALSA null PCM unavailable: " << error;

  auto wav = env.root() / "tone.wav";
  writeWav(wav, 4000);
  auto junk = env.root() / "junk.wav";
  std::ofstream(junk) << "not a sound";
  EXPECT_EQ(device->openPlayer(junk, &error), nullptr);
  EXPECT_NE(error.find("junk.wav"), std::string::npos);
  EXPECT_EQ(device->openPlayer(env.root() / "missing.wav", &error), nullptr);

  auto player = device->openPlayer(wav, &error);
  ASSERT_NE(player, nullptr) << error;
  player->setNumberOfLoops(2);
  ASSERT_TRUE(player->play());
  EXPECT_TRUE(waitFor([&] { return !player->isPlaying(); }, 5000ms)) << "a finite play ends by itself";

  player->setNumberOfLoops(-1);
  ASSERT_TRUE(player->play());
  std::this_thread::sleep_for(100ms);  // paces the check: the loop has run a while
  EXPECT_TRUE(player->isPlaying()) << "looping until stopped";
  player->stop();
  EXPECT_FALSE(player->isPlaying());

  // The application's sounds decode (the MP3 too).
  for (const char* name : {"ringtone.mp3", "ringbacktone.wav", "keepawake.wav"}) {
    auto shipped = device->openPlayer(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources" / name, &error);
    ASSERT_NE(shipped, nullptr) << error;
    shipped->setNumberOfLoops(0);
    ASSERT_TRUE(shipped->play());
    EXPECT_TRUE(waitFor([&] { return !shipped->isPlaying(); }, 5000ms)) << name;
  }

  for (uint32_t id : {1200u, 1211u, 1007u, 4095u, 1u}) device->playSystemSound(id);
  EXPECT_FALSE(env.logContains("audio:")) << "no playback error logged";
#endif
}


// A call's microphone and loudspeaker on the null PCM: opened at the call's
// rate, and neither side ever holds up the media clock that paces them.
TEST_F(AlsaTest, CallEndsNeverBlockTheMediaClock) {
#ifndef ITULVEX_HAVE_ALSA
  GTEST_SKIP() << "built without ALSA and libsndfile";
#else
  env.echoLog(false);
  std::string error;
  auto device = platform::audio::AlsaAudioDevice::open("null", &error);
  if (!device) GTEST_SKIP() << "ALSA null PCM unavailable: " << error;
  for (int rate : {8000, 16000, 48000}) {
    SCOPED_TRACE(rate);
    auto capture = device->openCapture(rate, &error);
    auto playback = device->openPlayback(rate, &error);
    ASSERT_NE(capture, nullptr) << error;
    ASSERT_NE(playback, nullptr) << error;
    EXPECT_EQ(capture->sampleRate(), rate);
    EXPECT_EQ(playback->sampleRate(), rate);
    const size_t frame = static_cast<size_t>(rate / 50);  // 20 ms
    std::vector<int16_t> samples(frame, 0x1234);
    auto start = std::chrono::steady_clock::now();
    // Five seconds of call, as fast as the test can go: a blocking device
    // would take the five seconds.
    for (int i = 0; i < 250; ++i) {
      EXPECT_LE(capture->read(samples.data(), frame), frame);
      playback->write(samples.data(), frame);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  EXPECT_EQ(device->openCapture(8000, nullptr) == nullptr, false);
  auto missing = platform::audio::AlsaAudioDevice::open("no-such-pcm-here", &error);
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(error.find("no-such-pcm-here"), std::string::npos) << error;
#endif
}

// ALSA's library writes its complaints (a device that is not there, a
// missing sound card) to the terminal unless told otherwise: they go to the
// log, where the person at the terminal does not have to read them.
TEST_F(AlsaTest, TheLibrarysComplaintsGoToTheLogNotTheTerminal) {
#ifndef ITULVEX_HAVE_ALSA
  GTEST_SKIP() << "built without ALSA and libsndfile";
#else
  env.echoLog(false);
  std::string error;
  ::testing::internal::CaptureStderr();
  auto missing = platform::audio::AlsaAudioDevice::open("no-such-pcm-here", &error);
  std::string terminal = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(terminal.find("no-such-pcm-here"), std::string::npos) << terminal;
  EXPECT_TRUE(env.logContains("ALSA: ")) << "the library's own line";
  EXPECT_TRUE(env.logContains("Unknown PCM no-such-pcm-here"));
#endif
}

}  // namespace
