// Seconds of a WAV voice note, read from its header alone: the bubble needs it
// while laying out, where decoding the whole file would cost too much.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace chat {

// 0 when the file is not a WAV file or has no "fmt " chunk before its data.
// A data chunk counts only the bytes the file holds: a header may claim
// more (a recording cut short, or 0xFFFFFFFF from a streaming writer).
inline double wavSeconds(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  const std::streamoff fileSize = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  in.seekg(0);
  char riff[12];
  if (!in.read(riff, 12) || std::string(riff, 4) != "RIFF" || std::string(riff + 8, 4) != "WAVE") return 0;
  auto le32 = [](const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
  };
  uint32_t byteRate = 0;
  for (char chunk[8]; in.read(chunk, 8);) {
    const uint32_t size = le32(chunk + 4);
    const std::string id(chunk, 4);
    if (id == "fmt ") {
      char fmt[16];
      if (size < 16 || !in.read(fmt, 16)) return 0;
      byteRate = le32(fmt + 8);
      in.seekg(size - 16 + (size & 1), std::ios::cur);
    } else if (id == "data") {
      const std::streamoff held = std::max<std::streamoff>(0, fileSize - static_cast<std::streamoff>(in.tellg()));
      return byteRate ? double(std::min<std::streamoff>(size, held)) / byteRate : 0;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return 0;
}

}  // namespace chat
