// The PCM devices the media sessions use here: WAV file source and sink,
// memory sink and loopback pair.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/audio/PcmStream.h"

namespace platform::audio {
namespace {

// The process id in the name keeps test processes that run at once from sharing a file. Only the
// path is built here; each test creates its file and removes it at the end.
std::filesystem::path tempFile(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string("itulvex_media_") + std::to_string(::getpid()) + name);
}

TEST(PcmStream, WavSinkThenSourceRoundTrip) {
  auto path = tempFile("round.wav");
  std::string error;
  {
    auto sink = WavFileSink::create(path, 16000, &error);
    ASSERT_TRUE(sink) << error;
    int16_t pcm[5] = {1, -2, 300, -32768, 32767};
    ASSERT_TRUE(sink->write(pcm, 5));
    // Appends to the first write, so the file holds 1, -2, 300, -32768, 32767, 1, -2. That is why
    // index 6 reads back as -2 below.
    ASSERT_TRUE(sink->write(pcm, 2));
    ASSERT_TRUE(sink->close());
  }
  // A 44-byte header and 7 samples of 2 bytes each.
  EXPECT_EQ(std::filesystem::file_size(path), 44u + 14);
  auto source = WavFileSource::open(path, false, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->sampleRate(), 16000);
  EXPECT_EQ(source->totalSamples(), 7u);
  int16_t out[10];
  EXPECT_EQ(source->read(out, 10), 7u);
  EXPECT_EQ(out[3], -32768);
  EXPECT_EQ(out[6], -2);
  EXPECT_EQ(out[9], 0);  // silence past the end
  // A looping source fills the whole request: 7 samples from the file, then 3 from its start
  // again, so index 7 is the first sample, 1.
  auto looping = WavFileSource::open(path, true, &error);
  EXPECT_EQ(looping->read(out, 10), 10u);
  EXPECT_EQ(out[7], 1);
  std::filesystem::remove(path);
}

TEST(PcmStream, SourceRefusesWhatIsNotPcmWave) {
  auto path = tempFile("bad.wav");
  std::string error;
  // Nothing has been written at this path yet, so the failure is in opening, not in the format.
  EXPECT_FALSE(WavFileSource::open(path, false, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  std::ofstream(path, std::ios::binary) << "RIFF\x10\0\0\0WAVEjunk";
  EXPECT_FALSE(WavFileSource::open(path, false, &error));
  std::ofstream(path, std::ios::binary) << "not a wave file at all";
  EXPECT_FALSE(WavFileSource::open(path, false, &error));
  EXPECT_NE(error.find("not a WAVE"), std::string::npos);
  EXPECT_FALSE(WavFileSink::create("/nonexistent-dir/x.wav", 8000, &error));
  EXPECT_FALSE(WavFileSink::create(path, 0, &error));
  std::filesystem::remove(path);
}

TEST(PcmStream, LoopbackDeliversInOrderAndDropsTheOldest) {
  // Room for 4 samples: writing 6 pushes out 1 and 2, and the read returns 3 to 6 with zeros
  // behind them.
  LoopbackPair pair(8000, 4);
  int16_t in[6] = {1, 2, 3, 4, 5, 6};
  pair.sink()->write(in, 6);
  int16_t out[6];
  EXPECT_EQ(pair.source()->read(out, 6), 4u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[3], 6);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(pair.source()->sampleRate(), 8000);
}

}  // namespace
}  // namespace platform::audio
