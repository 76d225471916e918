// The encoders take camera formats through the video session's conversion;
// these are the cases they rely on (odd sizes, packed formats).
#include "stack/media/video/VideoConvert.h"

#include <gtest/gtest.h>

namespace media {
namespace {

// Uniform pictures of odd size in each format; the I420 result must have
// (w+1)/2 chroma and the expected values everywhere.
TEST(ToI420, UniformPicturesOfEveryFormat) {
  const int w = 5, h = 3;
  struct Case {
    PixelFormat format;
    std::vector<uint8_t> unit;  // repeated over the whole buffer
    int y, u, v;
    int tolerance;
  };
  const Case cases[] = {
      {PixelFormat::kI420, {}, 0, 0, 0, 0},
      {PixelFormat::kUYVY, {90, 100, 200, 100}, 100, 90, 200, 0},
      {PixelFormat::kBGRA, {255, 255, 255, 255}, 235, 128, 128, 2},  // white
      {PixelFormat::kBGRA, {0, 0, 0, 255}, 16, 128, 128, 2},         // black
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    VideoFrame in = VideoFrame::make(c.format, w, h);
    ASSERT_EQ(in.data.size(), VideoFrame::byteSize(c.format, w, h));
    ASSERT_FALSE(in.data.empty());
    for (size_t i = 0; i < in.data.size(); ++i)
      in.data[i] = c.unit.empty() ? static_cast<uint8_t>(i) : c.unit[i % c.unit.size()];
    const VideoFrame out = toI420(in);
    EXPECT_EQ(out.format, PixelFormat::kI420);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    ASSERT_TRUE(out.valid());
    EXPECT_EQ(out.rowBytes(1), 3u);
    if (c.unit.empty()) {
      EXPECT_EQ(out.data, in.data);
      continue;
    }
    for (int p = 0; p < 3; ++p) {
      const int expected = p == 0 ? c.y : p == 1 ? c.u : c.v;
      const uint8_t* plane = out.plane(p);
      for (size_t i = 0; i < out.rowBytes(p) * out.planeRows(p); ++i) EXPECT_NEAR(plane[i], expected, c.tolerance);
    }
  }
}

TEST(ToI420, SemiPlanarChromaIsSplit) {
  VideoFrame in = VideoFrame::make(PixelFormat::kNV12, 3, 3);
  std::fill(in.plane(0), in.plane(0) + 9, 50);
  uint8_t* uv = in.plane(1);  // 2 x 2 chroma pairs
  for (int i = 0; i < 4; ++i) {
    uv[2 * i] = static_cast<uint8_t>(10 + i);
    uv[2 * i + 1] = static_cast<uint8_t>(20 + i);
  }
  const VideoFrame out = toI420(in);
  ASSERT_TRUE(out.valid());
  EXPECT_EQ(std::vector<uint8_t>(out.plane(1), out.plane(1) + 4), (std::vector<uint8_t>{10, 11, 12, 13}));
  EXPECT_EQ(std::vector<uint8_t>(out.plane(2), out.plane(2) + 4), (std::vector<uint8_t>{20, 21, 22, 23}));

  VideoFrame broken = VideoFrame::make(PixelFormat::kBGRA, 4, 4);
  broken.data.resize(7);
  EXPECT_FALSE(toI420(broken).valid());
}

}  // namespace
}  // namespace media
