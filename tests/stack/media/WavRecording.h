// The samples (first channel) of a WAV file a peer records, read once its
// writer has finished it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/PcmStream.h"
#include "tests/support/WaitFor.h"

namespace media::test {

inline std::vector<int16_t> readRecording(const std::filesystem::path& file, int* rate = nullptr) {
  std::vector<int16_t> pcm;
  testsupport::waitFor(
      [&] {
        std::string error;
        auto source = platform::audio::WavFileSource::open(file, false, &error);
        if (!source || source->totalSamples() == 0) return false;
        pcm.assign(source->totalSamples(), 0);
        if (rate) *rate = source->sampleRate();
        source->read(pcm.data(), pcm.size());
        return true;
      },
      std::chrono::milliseconds(5000));
  return pcm;
}

}  // namespace media::test
