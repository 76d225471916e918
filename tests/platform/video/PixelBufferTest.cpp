/*
 * Checks the frame buffer and its conversions by drawing a known test pattern into small buffers
 * and comparing what comes out. Sizes are held against an independent calculation, while padded
 * and plain buffers must pack to the same bytes. Colour conversion is judged against the pattern's
 * own bar colours, and rotation first by hand-numbered pixels, then by turning a picture all the
 * way round. Odd dimensions appear in the size and padding tests because subsampled chroma has to
 * round up there.
 */
#include "platform/video/PixelBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/video/FrameSource.h"

namespace platform::video {
namespace {

// Chroma dimensions round up, so an odd last column or row still has its sample. For 33x17, cw is
// 17 and ch is 9: NV12 takes 561 + 306 = 867 bytes, UYVY 4 * 17 * 17 = 1156 and BGRA 2244.
size_t expectedSize(PixelFormat f, int w, int h) {
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (f) {
    case PixelFormat::NV12:
      return static_cast<size_t>(w) * h + 2 * cw * ch;
    case PixelFormat::UYVY:
      return 4 * cw * h;
    case PixelFormat::BGRA:
      return static_cast<size_t>(w) * h * 4;
  }
  return 0;
}

struct SizeCase {
  PixelFormat format;
  int w, h;
};

TEST(PixelBufferTest, PatternFramesHaveTheFormatsSizeAndContent) {
  const SizeCase cases[] = {
      {PixelFormat::NV12, 352, 288}, {PixelFormat::NV12, 33, 17},   {PixelFormat::UYVY, 352, 288},
      {PixelFormat::UYVY, 33, 17},   {PixelFormat::BGRA, 352, 288}, {PixelFormat::BGRA, 33, 17},
  };
  TestPatternSource pattern;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(fourCC(c.format)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    auto b = PixelBuffer::create(c.format, c.w, c.h);
    ASSERT_TRUE(b);
    ASSERT_TRUE(pattern.render(*b, 3));
    // A row is the plane's width in samples times the bytes of a sample.
    for (size_t p = 0; p < b->planeCount(); ++p)
      EXPECT_EQ(b->bytesPerRowOfPlane(p), static_cast<size_t>(b->widthOfPlane(p)) * b->bytesPerSampleOfPlane(p));
    auto bytes = b->packedBytes();
    EXPECT_EQ(bytes.size(), expectedSize(c.format, c.w, c.h));
    EXPECT_EQ(b->packedSize(), bytes.size());
    // A buffer left all zero would have the right size but no byte above 40, so this shows that
    // something was drawn.
    EXPECT_GT(std::count_if(bytes.begin(), bytes.end(), [](uint8_t v) { return v > 40; }),
              static_cast<long>(bytes.size() / 4));
  }
}

TEST(PixelBufferTest, PackedBytesDropRowPadding) {
  TestPatternSource pattern;
  for (auto f : {PixelFormat::NV12, PixelFormat::UYVY, PixelFormat::BGRA}) {
    auto plain = PixelBuffer::create(f, 31, 21);
    // The extra argument pads the rows, which only dataSize() may show; the packed copy has to
    // match the unpadded buffer byte for byte.
    auto padded = PixelBuffer::create(f, 31, 21, 13);
    ASSERT_TRUE(plain && padded);
    pattern.render(*plain, 1);
    pattern.render(*padded, 1);
    EXPECT_GT(padded->dataSize(), plain->dataSize());
    EXPECT_EQ(padded->packedBytes(), plain->packedBytes()) << fourCC(f);
  }
}

TEST(PixelBufferTest, BuffersWithoutMemoryOrAbsurdSizes) {
  EXPECT_FALSE(PixelBuffer::create(PixelFormat::NV12, 0, 10));
  EXPECT_FALSE(PixelBuffer::create(PixelFormat::NV12, 10, -1));
  EXPECT_FALSE(PixelBuffer::create(PixelFormat::BGRA, 20000, 10));
  // Such a buffer exists but has no pixels, so a non-null PixelBuffer does not promise a plane
  // address. Conversion and rotation must answer with an empty result.
  auto empty = PixelBuffer::createWithoutMemory(PixelFormat::NV12, 64, 48);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->baseAddressOfPlane(0), nullptr);
  EXPECT_EQ(empty->dataSize(), 0u);
  EXPECT_TRUE(empty->packedBytes().empty());
  EXPECT_TRUE(toBgra(*empty).empty());
  EXPECT_FALSE(rotate(*empty, 90));
}

TEST(PixelBufferTest, ConversionsKeepThePatternColours) {
  TestPatternSource pattern;
  const int w = 64, h = 32;
  for (auto f : {PixelFormat::NV12, PixelFormat::UYVY, PixelFormat::BGRA}) {
    auto b = PixelBuffer::create(f, w, h);
    pattern.render(*b, 0);
    auto bgra = toBgra(*b);
    ASSERT_EQ(bgra.size(), static_cast<size_t>(w) * h * 4);
    for (int bar = 0; bar < 8; ++bar) {
      // Eight bars over 64 pixels are 8 wide each, and + 4 samples the middle: bar 3 is read at x
      // = 28, clear of the blending at its edges.
      const int x = bar * 8 + 4, y = 2;  // away from the moving square
      const uint8_t* px = bgra.data() + (y * w + x) * 4;
      const Rgb want = TestPatternSource::kBars[bar];
      // BGRA keeps red at offset 2 and blue at 0. The tolerance of 6 absorbs rounding on the way
      // through YUV.
      EXPECT_NEAR(px[2], want.r, 6) << fourCC(f) << " bar " << bar;
      EXPECT_NEAR(px[1], want.g, 6) << fourCC(f) << " bar " << bar;
      EXPECT_NEAR(px[0], want.b, 6) << fourCC(f) << " bar " << bar;
    }
  }
}

TEST(PixelBufferTest, RotationTurnsClockwiseAndSwapsSides) {
  // The rows read 0 10 20 30 and 1 11 21 31, so each value names its source pixel. Turned by 90
  // they become 1 0, 11 10, 21 20, 31 30.
  auto b = PixelBuffer::create(PixelFormat::BGRA, 4, 2);
  // Pixel (x, y) carries its coordinates.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      b->baseAddressOfPlane(0)[y * b->bytesPerRowOfPlane(0) + x * 4] = static_cast<uint8_t>(10 * x + y);
  auto at = [](const PixelBuffer& r, int x, int y) {
    return r.baseAddressOfPlane(0)[y * r.bytesPerRowOfPlane(0) + x * 4];
  };
  auto r90 = rotate(*b, 90);
  ASSERT_TRUE(r90);
  EXPECT_EQ(r90->width(), 2);
  EXPECT_EQ(r90->height(), 4);
  EXPECT_EQ(at(*r90, 1, 0), 0);   // the old top-left is now top-right
  EXPECT_EQ(at(*r90, 0, 0), 1);   // the old bottom-left is now top-left
  EXPECT_EQ(at(*r90, 0, 3), 31);  // the old bottom-right is now bottom-left
  auto r180 = rotate(*b, 180);
  EXPECT_EQ(at(*r180, 0, 0), 31);
  auto r270 = rotate(*b, 270);
  // At 270 the old top-right pixel, x = 3 and y = 0, comes to the top-left, hence 30.
  EXPECT_EQ(at(*r270, 0, 0), 30);
  EXPECT_FALSE(rotate(*b, 45));

  // Four quarter turns, or two half turns, give the picture back.
  TestPatternSource pattern;
  for (auto f : {PixelFormat::NV12, PixelFormat::BGRA}) {
    auto p = PixelBuffer::create(f, 48, 32);
    pattern.render(*p, 5);
    auto r = rotate(*rotate(*rotate(*rotate(*p, 90), 90), 90), 90);
    EXPECT_EQ(r->packedBytes(), p->packedBytes()) << fourCC(f);
  }
  // UYVY shares chroma between two pixels across but not down, so a quarter turn cannot carry the
  // samples over one to one. Only half turns are compared exactly; the quarter turn is checked for
  // its shape.
  auto u = PixelBuffer::create(PixelFormat::UYVY, 48, 32);
  pattern.render(*u, 5);
  EXPECT_EQ(rotate(*rotate(*u, 180), 180)->packedBytes(), u->packedBytes());
  auto u90 = rotate(*u, 90);
  EXPECT_EQ(u90->width(), 32);
  EXPECT_EQ(u90->packedSize(), expectedSize(PixelFormat::UYVY, 32, 48));
}

}  // namespace
}  // namespace platform::video
