// The application's stand-ins for libzbar: the library is not mapped until
// the first call; then a QR code drawn into a grey picture is found with its
// type and text, and a blank picture yields nothing.
#include <qrencode.h>
#include <zbar.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/MappedLibraries.h"

namespace {

using testsupport::mapped;

// The texts of the QR codes zbar finds in a grey picture of `width` x
// `height` pixels.
std::vector<std::string> scan(const std::vector<unsigned char>& grey, unsigned width, unsigned height) {
  zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
  EXPECT_NE(scanner, nullptr);
  EXPECT_EQ(zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1), 0);
  zbar::zbar_image_t* image = zbar::zbar_image_create();
  EXPECT_NE(image, nullptr);
  zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image, width, height);
  // zbar frees the copy through the cleanup function it is handed.
  auto* copy = static_cast<unsigned char*>(std::malloc(grey.size()));
  std::memcpy(copy, grey.data(), grey.size());
  zbar::zbar_image_set_data(image, copy, grey.size(), zbar::zbar_image_free_data);
  std::vector<std::string> found;
  if (zbar::zbar_scan_image(scanner, image) > 0) {
    for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image); s; s = zbar::zbar_symbol_next(s)) {
      if (zbar::zbar_symbol_get_type(s) != zbar::ZBAR_QRCODE) continue;
      found.emplace_back(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
    }
  }
  zbar::zbar_image_destroy(image);
  zbar::zbar_image_scanner_destroy(scanner);
  return found;
}

TEST(LazyZbar, LoadsOnFirstCallAndReadsACode) {
  EXPECT_FALSE(mapped("libzbar"));
  const std::string text = "sip:alice@example.com";
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  ASSERT_NE(code, nullptr);
  // Four pixels a module, with a quiet zone of four modules.
  const unsigned scale = 4, margin = 4;
  const unsigned side = (static_cast<unsigned>(code->width) + 2 * margin) * scale;
  std::vector<unsigned char> grey(side * side, 255);
  for (unsigned y = 0; y < side; ++y) {
    for (unsigned x = 0; x < side; ++x) {
      int mx = static_cast<int>(x / scale) - static_cast<int>(margin);
      int my = static_cast<int>(y / scale) - static_cast<int>(margin);
      if (mx >= 0 && my >= 0 && mx < code->width && my < code->width && (code->data[my * code->width + mx] & 1)) {
        grey[y * side + x] = 0;
      }
    }
  }
  QRcode_free(code);

  EXPECT_EQ(scan(grey, side, side), std::vector<std::string>{text});
  EXPECT_TRUE(mapped("libzbar"));
  EXPECT_TRUE(scan(std::vector<unsigned char>(64 * 64, 255), 64, 64).empty());
}

}  // namespace
