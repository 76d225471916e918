/*
 * Checks that packRotatedI420() turns separate planes by quarter turns into one tightly packed
 * I420 picture. Every pixel has its own value within its plane, so the expected bytes show exactly
 * where each one lands. Source strides must not leak into the output, and refused input must leave
 * the earlier picture alone.
 */
#include "stack/media/video/codecs/I420Rotate.h"

#include <gtest/gtest.h>

namespace media {
namespace {

// A 3 x 2 picture: luma 1..6, chroma planes 2 x 1 (odd width rounds up).
TEST(I420Rotate, QuarterTurnsOfAnOddPicture) {
  const uint8_t y[] = {1, 2, 3, 4, 5, 6};
  const uint8_t u[] = {10, 11};
  const uint8_t v[] = {20, 21};
  const uint8_t* planes[3] = {y, u, v};
  const int strides[3] = {3, 2, 2};
  struct Case {
    int code;
    int w, h;
    std::vector<uint8_t> packed;
  };
  // Code 1 turns clockwise: the rows 1 2 3 and 4 5 6 become 4 1, 5 2 and 6 3. Code 3 turns the
  // other way.
  const Case cases[] = {
      {0, 3, 2, {1, 2, 3, 4, 5, 6, 10, 11, 20, 21}},
      {1, 2, 3, {4, 1, 5, 2, 6, 3, 10, 11, 20, 21}},  // chroma 1 x 2 after the turn
      {2, 3, 2, {6, 5, 4, 3, 2, 1, 11, 10, 21, 20}},
      {3, 2, 3, {3, 6, 2, 5, 1, 4, 11, 10, 21, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    VideoFrame out;
    ASSERT_TRUE(packRotatedI420(planes, strides, 3, 2, c.code, &out));
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    EXPECT_EQ(out.data, c.packed);
    EXPECT_TRUE(out.valid());
  }
}

TEST(I420Rotate, StridesWiderThanTheRowAreSkipped) {
  // The 99s are padding and must not appear in the output.
  const uint8_t y[] = {1, 2, 99, 3, 4, 99};
  const uint8_t u[] = {7, 99};
  const uint8_t v[] = {8, 99};
  const uint8_t* planes[3] = {y, u, v};
  const int strides[3] = {3, 2, 2};
  VideoFrame out;
  ASSERT_TRUE(packRotatedI420(planes, strides, 2, 2, 1, &out));
  EXPECT_EQ(out.data, (std::vector<uint8_t>{3, 1, 4, 2, 7, 8}));
  const uint8_t* missing[3] = {y, nullptr, v};
  EXPECT_FALSE(packRotatedI420(missing, strides, 2, 2, 0, &out));
  EXPECT_FALSE(packRotatedI420(planes, strides, 0, 2, 0, &out));
  EXPECT_EQ(out.width, 2);  // untouched by the refusals
}

}  // namespace
}  // namespace media
