// The application's stand-ins for libsndfile: the library is not mapped
// until the first call; a WAVE file then reads back sample for sample, a
// seek lands where asked, and a file that is not there fails with the
// library's reason.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/MappedLibraries.h"

namespace {

using testsupport::mapped;

void put(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
}

// A mono 16-bit WAVE file of `samples` at 8 kHz.
void writeWave(const std::filesystem::path& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  out << "RIFF";
  put(out, 36 + data, 4);
  out << "WAVEfmt ";
  put(out, 16, 4), put(out, 1, 2), put(out, 1, 2), put(out, 8000, 4), put(out, 16000, 4), put(out, 2, 2);
  put(out, 16, 2);
  out << "data";
  put(out, data, 4);
  for (int16_t s : samples) put(out, static_cast<uint16_t>(s), 2);
}

TEST(LazySndfile, LoadsOnFirstCallAndReadsAWaveFile) {
  EXPECT_FALSE(mapped("libsndfile.so"));
  const auto dir = std::filesystem::temp_directory_path();
  const auto file = dir / ("lazy-sndfile-" + std::to_string(getpid()) + ".wav");
  std::vector<int16_t> samples(400);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 - 7000);
  writeWave(file, samples);

  SF_INFO info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
  EXPECT_TRUE(mapped("libsndfile.so"));
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.frames, 400);
  std::vector<short> got(400);
  EXPECT_EQ(sf_readf_short(in, got.data(), 400), 400);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), samples.begin()));
  EXPECT_EQ(sf_seek(in, 250, SEEK_SET), 250);
  EXPECT_EQ(sf_readf_short(in, got.data(), 10), 10);
  EXPECT_EQ(got[0], samples[250]);
  EXPECT_EQ(sf_close(in), 0);

  SNDFILE* missing = sf_open((dir / "lazy-sndfile-none.wav").c_str(), SFM_READ, &info);
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(std::string(sf_strerror(nullptr)), "");
  std::filesystem::remove(file);
}

}  // namespace
