// Writes small YUV4MPEG2 files for tests: picture i has luma 10*i + x + y
// (mod 256) and chroma Cb = 100 + i, Cr = 150 + i.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::video::test {

// Lays out the planes one after another without padding: luma, then Cb, then Cr, with chroma sides
// rounded up. A 4x2 picture with index 1 has 8 + 2 + 2 = 12 bytes; its last luma byte is 10 + 3 +
// 1 = 14.
inline std::vector<uint8_t> y4mPicture(int w, int h, int index) {
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> p(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(10 * index + x + y);
  std::fill(p.begin() + static_cast<long>(w) * h, p.begin() + static_cast<long>(w) * h + cw * ch,
            static_cast<uint8_t>(100 + index));
  std::fill(p.begin() + static_cast<long>(w) * h + cw * ch, p.end(), static_cast<uint8_t>(150 + index));
  return p;
}

// The extra text follows the aspect field directly, so it must bring its own leading space. The
// stream closes on return, after which the file can be read.
inline void writeY4m(const std::filesystem::path& path, int w, int h, int frames,
                     const std::string& extra = " C420jpeg") {
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << w << " H" << h << " F30:1 Ip A1:1" << extra << "\n";
  for (int i = 0; i < frames; ++i) {
    out << "FRAME\n";
    auto p = y4mPicture(w, h, i);
    out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
}

}  // namespace platform::video::test
