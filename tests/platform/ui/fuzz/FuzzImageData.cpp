// Arbitrary bytes as a picture from outside (a verify-code image from the
// sign-in server, a chat or whiteboard picture from another party): the
// decoder answers a picture no larger than it may be, or nothing, and the
// picture it answers can be drawn, scaled and written again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ui/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  auto image = platform::ui::Image::fromData(bytes);
  if (!image) return 0;
  const int w = image->pixelWidth(), h = image->pixelHeight();
  if (w <= 0 || h <= 0 || int64_t(w) * h > platform::ui::Image::kMaxDecodedPixels) __builtin_trap();
  if (auto small = image->scaledTo({8, 8})) (void)small->pngData();
  return 0;
}
