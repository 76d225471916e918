// The application's stand-ins for ALSA: libasound is not mapped until the
// first call; then ALSA's "null" device opens, takes its parameters and a
// second of sound, and an unknown device fails with the library's reason.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/MappedLibraries.h"

namespace {

using testsupport::mapped;

TEST(LazyAlsa, LoadsOnFirstCallAndPlaysIntoTheNullDevice) {
  EXPECT_FALSE(mapped("libasound.so"));
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, "null", SND_PCM_STREAM_PLAYBACK, 0);
  EXPECT_TRUE(mapped("libasound.so"));
  if (rc < 0) GTEST_SKIP() << "ALSA has no \"null\" device here: " << snd_strerror(rc);
  ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 8000, 1, 100000), 0);
  std::vector<int16_t> second(8000, 1000);
  snd_pcm_sframes_t written = snd_pcm_writei(pcm, second.data(), second.size());
  if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
  EXPECT_GE(written, 0);
  EXPECT_EQ(snd_pcm_drop(pcm), 0);
  EXPECT_EQ(snd_pcm_close(pcm), 0);

  snd_pcm_t* none = nullptr;
  rc = snd_pcm_open(&none, "no-such-device-here", SND_PCM_STREAM_PLAYBACK, 0);
  EXPECT_LT(rc, 0);
  EXPECT_NE(std::string(snd_strerror(rc)), "");
}

}  // namespace
