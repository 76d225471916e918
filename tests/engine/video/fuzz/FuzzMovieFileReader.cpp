// The hardware producer reads movie files another component writes, while
// they grow: any bytes must give units inside the data and packets of at
// most 900 bytes, never a read outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/media/iOSAssetReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so a read past the end is caught.
  std::vector<uint8_t> file(data, data + size);
  size_t sent = 0;
  const size_t bytes =
      iOSAssetReader::scanFileForTesting(file.data(), file.size(), [&](const uint8_t* p, size_t n, unsigned, bool) {
        if (n == 0 || n > iOSAssetReader::kPacketSize || !p) {
          std::fprintf(stderr, "bad packet of %zu bytes\n", n);
          std::abort();
        }
        sent += n;
      });
  if (bytes > size) std::abort();
  return 0;
}
