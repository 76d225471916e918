#include "platform/qr/QRCode.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::qr {
namespace {

TEST(QRCodeTest, WrittenCodesReadBackExactly) {
  struct Case {
    std::string text;
    int side;
  };
  const Case cases[] = {
      {"Friend>0100", 700},
      {"https://example.invalid/install?app=tulvex&v=1", 700},
      {"hello\nFriend>0100\r\nthird line", 300},      // line ends kept as written
      {"Gr\xC3\xBC\xC3\x9F" "e, \xE4\xBD\xA0\xE5\xA5\xBD", 400},  // UTF-8 bytes untouched
      {std::string(600, 'x'), 700},                  // a large version still fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto image = writeQRCode(c.text, c.side);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), c.side);
    EXPECT_EQ(image->pixelHeight(), c.side);
    auto read = readQRCodes(image.get());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], c.text);
  }
}

TEST(QRCodeTest, PictureIsBlackOnWhiteWithQuietBorder) {
  auto image = writeQRCode("Friend>0100", 700);
  ASSERT_TRUE(image);
  // The quiet zone keeps the corners white; the finder pattern just inside is black.
  EXPECT_EQ(image->pixel(0, 0), (ui::Color{1, 1, 1, 1}));
  EXPECT_EQ(image->pixel(699, 699), (ui::Color{1, 1, 1, 1}));
  const int module = 700 / (21 + 8);  // version 1 plus the four-module borders
  EXPECT_EQ(image->pixel(4 * module + module / 2 + 1, 4 * module + module / 2 + 1), (ui::Color{0, 0, 0, 1}));
}

TEST(QRCodeTest, NothingToWriteOrRead) {
  EXPECT_FALSE(writeQRCode("", 700));
  EXPECT_FALSE(writeQRCode("Friend>0100", 20));  // smaller than one pixel a module
  EXPECT_FALSE(writeQRCode(std::string(8000, 'x'), 700));  // beyond the largest version
  EXPECT_TRUE(readQRCodes(nullptr).empty());
  auto blank = ui::Image::solid({200, 200}, ui::Color{1, 1, 1, 1});
  EXPECT_TRUE(readQRCodes(blank.get()).empty());
  EXPECT_FALSE(readQRCode(blank.get()));
}

TEST(QRCodeTest, ReadsCodeScaledDown) {
  auto image = writeQRCode("Friend>0200", 700);
  ASSERT_TRUE(image);
  EXPECT_EQ(readQRCode(image->scaledTo({240, 240}).get()).value_or(""), "Friend>0200");
}

}  // namespace
}  // namespace platform::qr
