// Y4M files come from the user (ITULVEX_CAMERA): any bytes must open as a
// whole file or be refused, and an opened file's frames must all read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/video/FrameSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("itulvex-fuzz-y4m-" + std::to_string(::getpid()));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto reader = platform::video::Y4mReader::open(path);
  if (reader) {
    std::vector<uint8_t> picture;
    for (size_t i = 0; i < reader->frameCount() && i < 4; ++i) {
      if (!reader->readFrame(i, picture) || picture.size() != reader->frameSize()) std::abort();
    }
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return 0;
}
