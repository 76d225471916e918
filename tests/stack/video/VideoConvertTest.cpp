/*
 * Checks rotation, format conversion and scaling of small pictures whose results can be worked out
 * by hand. Rotation and scaling use pictures with numbered bytes, which show where each sample
 * went, while the conversions use flat colours and allow for rounding. Bad input must give an
 * invalid frame.
 */
#include <gtest/gtest.h>

#include "stack/media/video/VideoConvert.h"

using namespace media;

namespace {

// Each byte holds its own index, chroma planes included, so a moved sample can be recognised.
// Values repeat after 256 bytes, more than the pictures here need.
VideoFrame numbered(int w, int h) {
  VideoFrame f = VideoFrame::make(PixelFormat::kI420, w, h);
  for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<uint8_t>(i);
  return f;
}

TEST(VideoConvert, RotationTurnsClockwiseAndSwapsTheSize) {
  // 3 x 2 luma:  0 1 2 / 3 4 5
  VideoFrame f = numbered(3, 2);
  VideoFrame r90 = rotateI420(f, 90);
  ASSERT_EQ(r90.width, 2);
  ASSERT_EQ(r90.height, 3);
  // The first row of the turned picture is the old left column read from the bottom up: 3, 0.
  EXPECT_EQ(std::vector<uint8_t>(r90.data.begin(), r90.data.begin() + 6), (std::vector<uint8_t>{3, 0, 4, 1, 5, 2}));
  VideoFrame r180 = rotateI420(f, 180);
  EXPECT_EQ(std::vector<uint8_t>(r180.data.begin(), r180.data.begin() + 6), (std::vector<uint8_t>{5, 4, 3, 2, 1, 0}));
  // A negative angle counts anticlockwise, so -90 equals 270.
  VideoFrame r270 = rotateI420(f, -90);
  EXPECT_EQ(std::vector<uint8_t>(r270.data.begin(), r270.data.begin() + 6), (std::vector<uint8_t>{2, 5, 1, 4, 0, 3}));
  // Four quarter turns give the picture back, chroma included, odd sizes too.
  VideoFrame odd = numbered(5, 3);
  VideoFrame back = rotateI420(rotateI420(rotateI420(rotateI420(odd, 90), 90), 90), 90);
  EXPECT_EQ(back.data, odd.data);
  EXPECT_EQ(rotateI420(odd, 0).data, odd.data);
  VideoFrame bad = odd;
  bad.data.pop_back();
  EXPECT_FALSE(rotateI420(bad, 90).valid());
}

TEST(VideoConvert, FormatsRoundTripThroughI420) {
  VideoFrame grey = VideoFrame::make(PixelFormat::kI420, 5, 3);
  std::fill(grey.data.begin(), grey.data.end(), 128);
  for (auto format : {PixelFormat::kNV12, PixelFormat::kUYVY, PixelFormat::kBGRA}) {
    SCOPED_TRACE(static_cast<int>(format));
    VideoFrame out = fromI420(grey, format);
    ASSERT_TRUE(out.valid());
    EXPECT_EQ(out.format, format);
    VideoFrame back = toI420(out);
    ASSERT_TRUE(back.valid());
    // The tolerance of 2 leaves room for rounding, as BGRA takes the grey through RGB and back.
    for (size_t i = 0; i < back.data.size(); ++i) EXPECT_NEAR(back.data[i], 128, 2) << i;
  }
  // Pure red BGRA lands near BT.601 red.
  VideoFrame red = VideoFrame::make(PixelFormat::kBGRA, 2, 2);
  for (size_t i = 0; i < red.data.size(); i += 4) red.data[i + 2] = 255, red.data[i + 3] = 255;
  VideoFrame yuv = toI420(red);
  EXPECT_NEAR(yuv.plane(0)[0], 82, 2);
  EXPECT_NEAR(yuv.plane(1)[0], 90, 2);
  EXPECT_NEAR(yuv.plane(2)[0], 240, 2);
  EXPECT_FALSE(toI420(VideoFrame{}).valid());
}

TEST(VideoConvert, ScalingKeepsTheLayout) {
  VideoFrame f = numbered(4, 4);
  // Halving picks samples and does not average them: output (1, 0) is source column 2, and output
  // (0, 1) is the start of source row 2, 2 * 4 = 8. An average of the first four samples would
  // give 2.5, not 0.
  VideoFrame half = scaleI420(f, 2, 2);
  ASSERT_TRUE(half.valid());
  EXPECT_EQ(half.plane(0)[0], 0);
  EXPECT_EQ(half.plane(0)[1], 2);
  EXPECT_EQ(half.plane(0)[2], 8);
  EXPECT_FALSE(scaleI420(f, 0, 2).valid());
  EXPECT_TRUE(scaleI420(f, 7, 5).valid());
}

}  // namespace
