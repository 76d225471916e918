/*
 * Checks the rotation message from both ends: the builder's exact bytes first, then the parser's
 * verdict on whole, shortened and altered copies. The parsing cases start from the builder's own
 * output, so a layout change shifts the offsets used in both tests. Each parse yields a kind and a
 * code, and the failing cases expect code 0.
 */
#include "stack-extensions/media/h264/RotationSei.h"

#include <gtest/gtest.h>

namespace media::h264 {
namespace {

TEST(RotationSei, BytesOfTheMessage) {
  const std::vector<uint8_t> expected = {0x06, 0x05, 0x12, 0x16, 0xF3, 0x83, 0x5F, 0xF0, 0x14, 0x40, 0x9D,
                                         0xB1, 0x91, 0xCA, 0xF1, 0xF4, 0xF2, 0x2B, 0x37, 0x01, 0x01, 0x80};
  EXPECT_EQ(rotationSei(90), expected);
  const auto withStart = rotationSeiWithStartCode(270);
  ASSERT_EQ(withStart.size(), 26u);
  // The start code adds 4 bytes to the 22 of the message, so the code at index 20 moves to 24; 270
  // / 90 gives 3.
  EXPECT_EQ(withStart[24], 3);
  EXPECT_EQ(rotationSei(-90)[20], 3);  // never a code outside 0..3
  EXPECT_EQ(rotationSei(450)[20], 1);
  // Payload sizes of 255 and more take 0xFF continuation bytes.
  std::vector<uint8_t> data(300, 0x55);
  const auto big = userDataSei(kRotationUuid, data.data(), data.size());
  EXPECT_EQ(big[2], 0xFF);
  // The size counts the 16 uuid bytes plus 300 of data: 316 is written as 0xFF and then 61.
  EXPECT_EQ(big[3], 316 - 255);
}

TEST(RotationSei, ParsingTable) {
  const auto valid = rotationSei(180);
  auto with = [&](size_t at, uint8_t value) {
    auto v = valid;
    v[at] = value;
    return v;
  };
  // Keeps the first n bytes. The code sits at index 20, so cut(21) still holds it and cut(20) does
  // not.
  auto cut = [&](size_t n) { return std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<long>(n)); };
  struct Case {
    const char* name;
    std::vector<uint8_t> nal;
    SeiRotation::Kind kind;
    int code;
  };
  const Case cases[] = {
      {"rotation 180", valid, SeiRotation::kRotation, 2},
      {"rotation 0", rotationSei(0), SeiRotation::kRotation, 0},
      {"rotation 270", rotationSei(270), SeiRotation::kRotation, 3},
      {"no trailing byte", cut(21), SeiRotation::kRotation, 2},
      {"cut before the code", cut(20), SeiRotation::kTruncated, 0},
      {"cut before the record", cut(19), SeiRotation::kTruncated, 0},
      {"cut inside the uuid", cut(10), SeiRotation::kTruncated, 0},
      {"only size bytes", {0x06, 0x05, 0xFF, 0xFF}, SeiRotation::kTruncated, 0},
      {"code 4", with(20, 4), SeiRotation::kBadCode, 0},
      {"code 255", with(20, 0xFF), SeiRotation::kBadCode, 0},
      {"other record", with(19, 0x02), SeiRotation::kOtherData, 0},
      {"other uuid", with(3, 0x17), SeiRotation::kOtherUuid, 0},
      {"other sei payload", with(1, 0x04), SeiRotation::kNotUserData, 0},
      {"not an sei", with(0, 0x65), SeiRotation::kNotUserData, 0},
      {"one byte", cut(1), SeiRotation::kNotUserData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact-size heap copies let the address sanitizer catch any over-read.
    auto* copy = new uint8_t[c.nal.size() ? c.nal.size() : 1];
    std::copy(c.nal.begin(), c.nal.end(), copy);
    const auto r = parseRotationSei(copy, c.nal.size());
    delete[] copy;
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.code, c.code);
  }
  // A null pointer must be turned down even when the length claims 5 bytes.
  EXPECT_EQ(parseRotationSei(nullptr, 5).kind, SeiRotation::kNotUserData);
}

}  // namespace
}  // namespace media::h264
