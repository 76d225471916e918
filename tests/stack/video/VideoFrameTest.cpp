/*
 * Checks the picture types and the codec registry. VideoFrame owns packed bytes, VideoPicture
 * looks at packed bytes owned elsewhere, and VideoPlanes points at separate planes whose rows may
 * be padded. The tests work out plane sizes and offsets for odd dimensions, then require the three
 * types to agree on the same pixels. Short buffers, null pointers and empty sizes must be refused.
 * The registry test works on process-wide state and leaves it empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "stack/media/video/VideoCodec.h"
#include "stack/media/video/VideoFrame.h"

using namespace media;

namespace {

// rowsN is the number of rows in plane N and rowN the bytes in one of its rows. Both are zero for
// plane 1 of the packed formats, which have a single plane.
struct SizeCase {
  PixelFormat format;
  int width, height;
  size_t rows0, row0, rows1, row1, total;
};

TEST(VideoFrame, PlaneLayoutRoundsOddChromaUp) {
  // For 5 x 3, chroma rounds up to 3 x 2. I420 needs 15 + 6 + 6 = 27 bytes, and NV12 the same with
  // U and V interleaved in 6-byte rows. UYVY stores pixels in pairs, so a row of 5 takes the 12
  // bytes of 6.
  const SizeCase cases[] = {
      {PixelFormat::kI420, 640, 480, 480, 640, 240, 320, 640 * 480 * 3 / 2},
      {PixelFormat::kI420, 5, 3, 3, 5, 2, 3, 15 + 2 * 3 * 2},
      {PixelFormat::kNV12, 5, 3, 3, 5, 2, 6, 15 + 6 * 2},
      {PixelFormat::kUYVY, 5, 3, 3, 12, 0, 0, 36},
      {PixelFormat::kBGRA, 5, 3, 3, 20, 0, 0, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    SCOPED_TRACE(c.width);
    EXPECT_EQ(VideoFrame::planeRows(c.format, 0, c.height), c.rows0);
    EXPECT_EQ(VideoFrame::rowBytes(c.format, 0, c.width), c.row0);
    EXPECT_EQ(VideoFrame::planeRows(c.format, 1, c.height), c.rows1);
    EXPECT_EQ(VideoFrame::rowBytes(c.format, 1, c.width), c.row1);
    EXPECT_EQ(VideoFrame::byteSize(c.format, c.width, c.height), c.total);
    // The proxy plug-ins size the same pictures identically.
    EXPECT_EQ(tmedia_chroma_size(toChroma(c.format), c.width, c.height), c.total);
    VideoFrame f = VideoFrame::make(c.format, c.width, c.height);
    EXPECT_TRUE(f.valid());
    EXPECT_EQ(f.data.size(), c.total);
  }
}

TEST(VideoFrame, PlanesPointInsideTheBufferOrNull) {
  VideoFrame f = VideoFrame::make(PixelFormat::kI420, 7, 5);
  ASSERT_NE(f.plane(2), nullptr);
  // Luma is 7 * 5 = 35 bytes, and each chroma plane is 4 x 3 after rounding up.
  EXPECT_EQ(f.plane(1) - f.plane(0), 35);
  EXPECT_EQ(f.plane(2) - f.plane(1), 4 * 3);
  EXPECT_EQ(f.plane(3), nullptr);
  // In 40 bytes the luma fits, but plane 2 would start at 35 + 12 = 47, past the end.
  f.data.resize(40);  // truncated: later planes are refused, not overrun
  EXPECT_FALSE(f.valid());
  EXPECT_EQ(f.plane(2), nullptr);
  // A zero or negative dimension gives an empty picture or a size of 0, not a huge number from the
  // conversion to size_t.
  EXPECT_TRUE(VideoFrame::make(PixelFormat::kBGRA, 0, 4).data.empty());
  EXPECT_EQ(VideoFrame::byteSize(PixelFormat::kNV12, -2, 4), 0u);
}

// A picture over bytes that lie elsewhere reads them exactly as a frame
// holding the same bytes would, and refuses a buffer of the wrong size.
TEST(VideoPicture, SeesTheBytesWhereTheyLieAsAFrameWould) {
  struct Case {
    PixelFormat format;
    int width, height;
  } const cases[] = {{PixelFormat::kI420, 7, 5}, {PixelFormat::kNV12, 6, 4}, {PixelFormat::kBGRA, 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    VideoFrame frame = VideoFrame::make(c.format, c.width, c.height);
    for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> bytes = frame.data;  // another buffer with the same picture
    VideoPicture picture(c.format, c.width, c.height, bytes.data(), bytes.size());
    ASSERT_TRUE(picture.valid());
    for (int p = 0; p < VideoFrame::planeCount(c.format); ++p) {
      // The two buffers lie at different addresses, so offsets from each start are compared, not
      // pointers.
      EXPECT_EQ(picture.plane(p) - bytes.data(), frame.plane(p) - frame.data.data()) << p;
      EXPECT_EQ(picture.rowBytes(p), frame.rowBytes(p));
    }
    EXPECT_EQ(picture.plane(3), nullptr);
    EXPECT_EQ(picture.copy().data, frame.data);
    // A frame is a picture of its own bytes, without a copy.
    VideoPicture ofFrame = frame;
    EXPECT_EQ(ofFrame.data, frame.data.data());
    EXPECT_TRUE(ofFrame.valid());
    // The size has to match exactly for valid(), and plane() does its own check: with 1 byte there
    // is no second plane to point at.
    EXPECT_FALSE(VideoPicture(c.format, c.width, c.height, bytes.data(), bytes.size() - 1).valid());
    EXPECT_EQ(VideoPicture(c.format, c.width, c.height, bytes.data(), 1).plane(1), nullptr);
    EXPECT_FALSE(VideoPicture(c.format, c.width, c.height, nullptr, bytes.size()).valid());
  }
}

// Planes with padded rows (as a decoder keeps them) pack into the frame a
// packed picture of the same pixels is, odd sizes included; a frame's own
// planes read back unchanged; missing planes or rows shorter than the
// picture are refused without touching the frame.
TEST(VideoPlanes, PaddedPlanesPackIntoTheFrameOfTheSamePixels) {
  // Covers odd sizes with padding, rows without padding, and a 1 x 1 picture in which each plane
  // is a single byte.
  for (auto [w, h, pad] : {std::tuple{7, 5, 9}, std::tuple{8, 4, 0}, std::tuple{1, 1, 3}}) {
    SCOPED_TRACE(w);
    VideoFrame expected = VideoFrame::make(PixelFormat::kI420, w, h);
    for (size_t i = 0; i < expected.data.size(); ++i) expected.data[i] = static_cast<uint8_t>(i * 7 + 3);
    expected.timestamp = 1234;
    std::vector<uint8_t> store[3];
    VideoPlanes planes;
    planes.width = w, planes.height = h, planes.timestamp = 1234;
    for (int p = 0; p < 3; ++p) {
      const int row = static_cast<int>(expected.rowBytes(p)), rows = static_cast<int>(expected.planeRows(p));
      // At width 7 with 9 bytes of padding the luma stride is 7 + 9 = 16 and the chroma stride 4 +
      // 9 = 13. Mixing up stride and row length would bring 0xEE bytes into the packed result.
      planes.strides[p] = row + pad;
      store[p].assign(static_cast<size_t>(planes.strides[p] * rows), 0xEE);  // padding a packed copy must skip
      for (int r = 0; r < rows; ++r)
        std::copy_n(expected.plane(p) + r * row, row, store[p].begin() + r * planes.strides[p]);
      planes.planes[p] = store[p].data();
    }
    ASSERT_TRUE(planes.valid());
    VideoFrame out = VideoFrame::make(PixelFormat::kBGRA, 30, 30);  // reused whatever it held
    ASSERT_TRUE(planes.packInto(&out));
    EXPECT_EQ(out.format, PixelFormat::kI420);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    EXPECT_EQ(out.timestamp, 1234u);
    EXPECT_EQ(out.data, expected.data);
    VideoFrame again;
    ASSERT_TRUE(VideoPlanes(expected).packInto(&again));
    EXPECT_EQ(again.data, expected.data);
  }
  VideoFrame untouched = VideoFrame::make(PixelFormat::kI420, 2, 2);
  const VideoFrame before = untouched;
  const VideoFrame six = VideoFrame::make(PixelFormat::kI420, 6, 4);
  // good and the copies made from it below hold pointers into six, so six has to stay alive
  // through the loop. Each copy then breaks one condition alone, which ties a refusal to its
  // cause.
  const VideoPlanes good(six);
  EXPECT_TRUE(good.valid());
  VideoPlanes shortChroma = good, noPlane = good, noSize = good;
  shortChroma.strides[2] = 2;  // chroma rows of a 6-wide picture are 3 bytes
  noPlane.planes[1] = nullptr;
  noSize.height = 0;
  for (const VideoPlanes& bad : {shortChroma, noPlane, noSize}) {
    EXPECT_FALSE(bad.valid());
    EXPECT_FALSE(bad.packInto(&untouched));
    EXPECT_EQ(untouched.data, before.data);
  }
  // VideoPlanes describes three-plane I420 pictures, so a valid NV12 frame still gives invalid
  // planes.
  EXPECT_FALSE(VideoPlanes(VideoFrame::make(PixelFormat::kNV12, 4, 4)).valid());
}

TEST(VideoFrame, ChromaMapping) {
  for (auto f : {PixelFormat::kI420, PixelFormat::kNV12, PixelFormat::kUYVY, PixelFormat::kBGRA}) {
    PixelFormat back;
    ASSERT_TRUE(fromChroma(toChroma(f), &back));
    EXPECT_EQ(back, f);
  }
  // A format without a PixelFormat counterpart is refused, and the null output pointer is accepted
  // in that case.
  EXPECT_FALSE(fromChroma(tmedia_chroma_rgb565le, nullptr));
}

TEST(VideoCodecRegistry, OrderAndMoves) {
  // The registry keeps the addresses of these locals, so it must be cleared before the test
  // returns.
  VideoCodecPlugin a{"a", "A", 96, 90000, 176, 144, 15, 0, {}};
  VideoCodecPlugin b{"b", "B", 97, 90000, 176, 144, 15, 0, {}};
  video_codec_registry::clear();
  EXPECT_EQ(video_codec_registry::add(&a), 0);
  EXPECT_EQ(video_codec_registry::add(&b, 0), 0);
  EXPECT_EQ(video_codec_registry::all(), (std::vector<const VideoCodecPlugin*>{&b, &a}));
  // Adding a registered plug-in again moves it instead of listing it twice: b goes from the front
  // to the back. Position 9 lies beyond the two entries and means the end.
  EXPECT_EQ(video_codec_registry::add(&b, 9), 0);
  EXPECT_EQ(video_codec_registry::all(), (std::vector<const VideoCodecPlugin*>{&a, &b}));
  EXPECT_EQ(video_codec_registry::remove(&a), 0);
  EXPECT_EQ(video_codec_registry::remove(&a), -1);
  EXPECT_EQ(video_codec_registry::add(nullptr), -1);
  video_codec_registry::clear();
  EXPECT_FALSE(video_codec_registry::contains(&b));
}

}  // namespace
