#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/Log.h"
#include "platform/ui/Image.h"

namespace platform::ui {
namespace {

// Writes a big-endian field into an encoded picture's header.
void put(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * (width - 1 - i)));
}

// A progressive JPEG of a grey ramp, its last scan given `repeats` more
// times (a warning for libjpeg, which reads each one as another pass).
std::vector<uint8_t> progressiveJpeg(int width, int height, int repeats) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(size_t(width) * 3);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 7);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  // The last scan runs from its SOS marker to the EOI marker at the end.
  size_t sos = 0;
  for (size_t i = 2; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xff && bytes[i + 1] == 0xda) sos = i;
  const std::vector<uint8_t> scan(bytes.begin() + long(sos), bytes.end() - 2);
  for (int i = 0; i < repeats; ++i) bytes.insert(bytes.end() - 2, scan.begin(), scan.end());
  return bytes;
}

size_t jpegFrameHeader(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xff && (bytes[i + 1] == 0xc0 || bytes[i + 1] == 0xc2)) return i;
  return 0;
}

// A few hundred bytes can declare a picture of billions of pixels; the
// decoder refuses one larger than it may be before it reserves any memory
// for it, and still decodes the pictures of the ordinary sizes.
// A 40x20 JPEG, white with a black 8x8 square in its stored top-left
// corner, whose EXIF block (big- or little-endian) gives `orientation`.
std::vector<uint8_t> jpegWithOrientation(int orientation, bool littleEndian) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 40;
  c.image_height = 20;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(40 * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < 40; ++x)
      for (int k = 0; k < 3; ++k) row[size_t(x * 3 + k)] = (x < 8 && c.next_scanline < 8) ? 0 : 255;
    unsigned char* rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> jpeg(out, out + size);
  free(out);
  // APP1: "Exif\0\0", the TIFF header, one IFD holding the Orientation tag.
  auto u16 = [&](uint32_t v) {
    return littleEndian ? std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}
                        : std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)};
  };
  auto u32 = [&](uint32_t v) {
    auto lo = u16(v & 0xffff), hi = u16(v >> 16);
    return littleEndian ? std::vector<uint8_t>{lo[0], lo[1], hi[0], hi[1]}
                        : std::vector<uint8_t>{hi[0], hi[1], lo[0], lo[1]};
  };
  std::vector<uint8_t> tiff = littleEndian ? std::vector<uint8_t>{'I', 'I'} : std::vector<uint8_t>{'M', 'M'};
  for (auto part : {u16(42), u32(8), u16(1), u16(0x0112), u16(3), u32(1), u16(uint32_t(orientation)), u16(0), u32(0)})
    tiff.insert(tiff.end(), part.begin(), part.end());
  std::vector<uint8_t> app1 = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  app1[2] = uint8_t((app1.size() - 2) >> 8);
  app1[3] = uint8_t(app1.size() - 2);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// A camera's picture stands as its EXIF Orientation says, on screen and in
// the PNG and JPEG written from it (they carry no orientation of their own):
// the stored top-left square lands in the corner the tag names.
TEST(ImageDecode, AJpegsExifOrientationTurnsThePictureAndWhatIsWrittenFromIt) {
  enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
  struct Case {
    int tag;
    bool turned;
    Corner square;
  } cases[] = {{1, false, TopLeft},    {2, false, TopRight},   {3, false, BottomRight}, {4, false, BottomLeft},
               {5, true, TopLeft},     {6, true, TopRight},    {7, true, BottomRight},  {8, true, BottomLeft},
               {0, false, TopLeft},    {9, false, TopLeft}};
  for (bool little : {false, true})
    for (const Case& k : cases) {
      SCOPED_TRACE("orientation " + std::to_string(k.tag) + (little ? " little-endian" : " big-endian"));
      auto image = Image::fromData(jpegWithOrientation(k.tag, little));
      ASSERT_TRUE(image);
      EXPECT_EQ(image->size().width, k.turned ? 20 : 40);
      EXPECT_EQ(image->size().height, k.turned ? 40 : 20);
      for (const auto& written : {image->pngData(), image->jpegData(1.0)}) {
        auto upright = Image::fromData(written);
        ASSERT_TRUE(upright);
        EXPECT_EQ(upright->orientation(), Image::Orientation::Up);
        const int w = upright->pixelWidth(), h = upright->pixelHeight();
        ASSERT_EQ(w, k.turned ? 20 : 40);
        ASSERT_EQ(h, k.turned ? 40 : 20);
        const int corners[4][2] = {{3, 3}, {w - 4, 3}, {w - 4, h - 4}, {3, h - 4}};
        for (int c = 0; c < 4; ++c) {
          const double lightness = upright->pixel(corners[c][0], corners[c][1]).r;
          if (c == k.square)
            EXPECT_LT(lightness, 0.3) << "corner " << c;
          else
            EXPECT_GT(lightness, 0.7) << "corner " << c;
        }
      }
    }
}

TEST(ImageDecode, PicturesDeclaringMoreThanTheLimitAreRefusedBeforeDecoding) {
  auto source = Image::solid({24, 16}, Color::red());
  const std::vector<uint8_t> jpeg = source->jpegData(0.8), png = source->pngData();
  ASSERT_FALSE(jpeg.empty());
  ASSERT_FALSE(png.empty());
  const size_t sof = jpegFrameHeader(jpeg);
  ASSERT_NE(sof, 0u);

  struct Case {
    const char* what;
    bool isJpeg;
    uint32_t width, height;
    bool decodes;
  };
  const Case cases[] = {
      {"jpeg as made", true, 24, 16, true},
      {"jpeg of 60000x60000", true, 60000, 60000, false},
      {"jpeg one row over the limit", true, 8192, 8193, false},
      {"jpeg wider than cairo draws", true, 40000, 1, false},
      {"png as made", false, 24, 16, true},
      {"png of 30000x30000", false, 30000, 30000, false},
      {"png one row over the limit", false, 8192, 8193, false},
      {"png of 2^31 columns", false, 0x80000000u, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.isJpeg ? jpeg : png;
    if (c.isJpeg) {
      put(bytes, sof + 5, c.height, 2);
      put(bytes, sof + 7, c.width, 2);
    } else {
      put(bytes, 16, c.width, 4);
      put(bytes, 20, c.height, 4);
    }
    auto image = Image::fromData(bytes);
    EXPECT_EQ(image != nullptr, c.decodes);
    if (image) {
      EXPECT_EQ(image->pixelWidth(), int(c.width));
      EXPECT_EQ(image->pixelHeight(), int(c.height));
    }
  }
}

// A JPEG cut short in its picture data, or broken there, is still answered
// (the rows it has) or refused, and the decoder keeps nothing of it; what
// libjpeg says of it ("Premature end of JPEG file") goes to the log, not to
// the terminal.
TEST(ImageDecode, CutAndBrokenJpegsLeaveNothingBehind) {
  auto source = Image::solid({64, 48}, Color::blue());
  const std::vector<uint8_t> jpeg = source->jpegData(0.9);
  ASSERT_GT(jpeg.size(), 200u);
  std::vector<std::string> logged;
  platform::log::setSink([&logged](std::string_view line) { logged.emplace_back(line); });
  for (size_t keep : {jpeg.size() - 2, jpeg.size() / 2, size_t(200)}) {
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(keep));
    logged.clear();
    ::testing::internal::CaptureStderr();
    auto image = Image::fromData(cut);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "cut at " << keep;
    EXPECT_EQ(logged, std::vector<std::string>{"libjpeg: Premature end of JPEG file"}) << "cut at " << keep;
    if (image) {
      EXPECT_EQ(image->pixelWidth(), 64);
    }
  }
  platform::log::setSink(nullptr);
  std::vector<uint8_t> broken = jpeg;
  const size_t sof = jpegFrameHeader(broken);
  ASSERT_NE(sof, 0u);
  broken[sof + 9] = 9;  // nine components: refused once the header is read
  EXPECT_EQ(Image::fromData(broken), nullptr);
}

// Each scan of a progressive JPEG is a pass over the whole picture: a small
// file repeating one scan thousands of times took seconds; the decoder stops
// at the number of scans a picture of its size may have, and still decodes
// the ordinary progressive pictures.
TEST(ImageDecode, ProgressiveJpegsWithEndlessScansAreRefused) {
  auto plain = Image::fromData(progressiveJpeg(640, 480, 0));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->pixelWidth(), 640);
  EXPECT_NE(Image::fromData(progressiveJpeg(64, 48, 60)), nullptr);  // 70 scans of a small picture
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Image::fromData(progressiveJpeg(640, 480, 3000)), nullptr);
  // The same 50 scans, declared at 4096x2048: more than a picture that large may have.
  std::vector<uint8_t> large = progressiveJpeg(64, 48, 40);
  EXPECT_NE(Image::fromData(large), nullptr);
  const size_t sof = jpegFrameHeader(large);
  ASSERT_NE(sof, 0u);
  put(large, sof + 5, 2048, 2);
  put(large, sof + 7, 4096, 2);
  EXPECT_EQ(Image::fromData(large), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace platform::ui
