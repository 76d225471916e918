/*
 * Checks how rotateImage and rotate redraw a picture: the orientation is worked into the pixels
 * and the size follows the quality number. Each test builds a two-coloured picture with halves,
 * then reads sizes, or colours near an edge, where a turn the wrong way shows as the wrong colour.
 */
#include "engine/media/UIImageNgnUtils.h"

#include <gtest/gtest.h>

#include "platform/ui/ImageData.h"

namespace {

using platform::ui::Image;
using platform::ui::ImagePtr;

// A w x h picture whose left half is red and right half blue.
ImagePtr halves(int w, int h, Image::Orientation o = Image::Orientation::Up) {
  auto px = std::make_shared<Image::Pixels>();
  px->width = w, px->height = h, px->stride = w * 4;
  px->data.resize(static_cast<size_t>(px->stride) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px->data.data() + y * px->stride + x * 4;
      const bool left = x < w / 2;
      p[0] = left ? 0 : 255, p[1] = 0, p[2] = left ? 255 : 0, p[3] = 255;  // BGRA in memory
    }
  // The bytes are laid out the same whatever o is, so any turning seen in a result was done by the
  // code under test.
  return std::make_shared<Image>(px, 1.0, "")->withOrientation(o);
}

TEST(UIImageNgnUtilsTest, ScalesTheLongerSideForTheQuality) {
  struct Case {
    int w, h, quality, wantW, wantH;
  };
  // Quality 1 brings the longer side to 1280 and quality 2 to 640, dropping fractions: 2000 * 1280
  // / 3000 = 853.3 gives 853, and 2000 * 640 / 3000 = 426.7 gives 426. Quality 0 keeps the size,
  // as do the 2000 square at quality 1 and 600x400, already under 640.
  const Case cases[] = {
      {2000, 2000, 1, 2000, 2000}, {3000, 2000, 1, 1280, 853}, {3000, 2000, 0, 3000, 2000},
      {2000, 3000, 2, 426, 640},   {600, 400, 2, 600, 400},    {1000, 700, 2, 640, 448},
  };
  for (const auto& c : cases) {
    auto out = UIImageNgnUtils::rotateImage(halves(c.w, c.h), c.quality);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), c.wantW) << c.w << "x" << c.h << " q" << c.quality;
    EXPECT_EQ(out->pixelHeight(), c.wantH) << c.w << "x" << c.h << " q" << c.quality;
    EXPECT_EQ(out->orientation(), Image::Orientation::Up);
  }
  EXPECT_FALSE(UIImageNgnUtils::rotateImage(nullptr, 1));
}

TEST(UIImageNgnUtilsTest, DrawsThePictureUpright) {
  // Stored 40x20 with red on the left; shown turned clockwise (Right), the
  // red half is on top.
  auto out = UIImageNgnUtils::rotateImage(halves(40, 20, Image::Orientation::Right));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixelWidth(), 20);
  EXPECT_EQ(out->pixelHeight(), 40);
  EXPECT_GT(out->pixel(10, 5).r, 0.9);
  EXPECT_GT(out->pixel(10, 35).b, 0.9);

  auto left = UIImageNgnUtils::rotate(halves(40, 20, Image::Orientation::Left));
  EXPECT_GT(left->pixel(10, 35).r, 0.9) << "turned anticlockwise: red at the bottom";
  // A half turn keeps 40x20 and moves red to the right, hence x = 35.
  auto down = UIImageNgnUtils::rotateImage(halves(40, 20, Image::Orientation::Down));
  EXPECT_EQ(down->pixelWidth(), 40);
  EXPECT_GT(down->pixel(35, 10).r, 0.9);
  auto mirrored = UIImageNgnUtils::rotateImage(halves(40, 20, Image::Orientation::UpMirrored));
  EXPECT_GT(mirrored->pixel(35, 10).r, 0.9);
  EXPECT_GT(mirrored->pixel(5, 10).b, 0.9);
}

}  // namespace
