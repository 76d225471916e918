/*
 * Checks H.264 units on their way into RTP payloads and back, without a codec. Synthetic units are
 * cut by the two packetizers, and the tests compare payload sizes, fragment headers and the flag
 * on the last payload. The way back runs each payload through depayload() and then
 * AnnexBAssembler, which must see fragments in order because a continuation only extends a unit
 * already started. Splitting an Annex B stream and refusing unusable input are tested on
 * hand-written bytes.
 */
#include "stack/media/video/codecs/H264Packetizer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace media::h264 {
namespace {

// Needs a size of at least 1, since the header byte is written unconditionally. The bytes after it
// step by 7 modulo 256, so lost or swapped fragments show up in a comparison, and two zeros never
// follow each other to imitate a start code.
std::vector<uint8_t> makeNal(size_t size, uint8_t header = 0x65) {
  std::vector<uint8_t> nal(size);
  nal[0] = header;
  for (size_t i = 1; i < size; ++i) nal[i] = static_cast<uint8_t>(i * 7 + 3);
  return nal;
}

struct Packet {
  std::vector<uint8_t> bytes;
  bool last;
};

// Copies each payload inside the callback, so the tests can look at all of them after the
// packetizer has returned.
std::vector<Packet> packetize(const std::vector<uint8_t>& nal, size_t maxPayload = kMaxRtpPayload) {
  std::vector<Packet> packets;
  packetizeNal(nal.data(), nal.size(), maxPayload, [&](const uint8_t* p, size_t n, bool last) {
    packets.push_back({{p, p + n}, last});
  });
  return packets;
}

TEST(H264Packetizer, PayloadSizesOfUnitsAroundTheFragmentBoundaries) {
  struct Case {
    size_t unit;
    std::vector<size_t> payloads;
  };
  // Each fragment spends two bytes on its indicator and FU header, and the unit's own header byte
  // is not sent again. So 1797 leaves 1796 = 2 * 898 bytes to cut, and one byte more costs a third
  // payload of 3.
  const Case cases[] = {
      {1, {1}},
      {900, {900}},        // fits: single NAL unit packet
      {901, {900, 4}},     // 898 + 2 bytes of the unit after its header
      {1797, {900, 900}},  // exactly two full fragments
      {1798, {900, 900, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    const auto nal = makeNal(c.unit);
    const auto packets = packetize(nal);
    std::vector<size_t> sizes;
    for (const auto& p : packets) sizes.push_back(p.bytes.size());
    EXPECT_EQ(sizes, c.payloads);
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].last, i + 1 == packets.size());
  }
}

TEST(H264Packetizer, FragmentHeadersCarryTheUnitAndNeverStartAndEndTogether) {
  const auto nal = makeNal(2000, 0x65);  // nal_ref_idc 3, IDR
  const auto packets = packetize(nal);
  ASSERT_EQ(packets.size(), 3u);
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& b = packets[i].bytes;
    // The indicator keeps the unit's top bits (0x65 & 0xE0 = 0x60) but has the FU type; the unit's
    // own type moves to the low five bits of the second byte, beside the start bit 0x80 and end
    // bit 0x40.
    EXPECT_EQ(b[0], 0x60 | kNalFuA);
    EXPECT_EQ(b[1] & 0x1F, kNalIdr);
    EXPECT_EQ((b[1] & 0x80) != 0, i == 0);
    EXPECT_EQ((b[1] & 0x40) != 0, i + 1 == packets.size());
  }
  // A smaller payload limit still fragments into at least two pieces.
  const auto small = packetize(makeNal(12), 10);
  // A limit of 10 leaves 8 bytes a fragment, so the 11 bytes after the header go out as 8 + 3,
  // plus two header bytes each.
  ASSERT_EQ(small.size(), 2u);
  EXPECT_EQ(small[0].bytes.size(), 10u);
  EXPECT_EQ(small[1].bytes.size(), 5u);
}

// The software encoder's cut: 899 bytes whole, pieces of up to 900 bytes of
// the unit, and never a lone fragment that both starts and ends a unit.
TEST(H264Packetizer, PiecesOfTheSoftwareEncoder) {
  struct Case {
    size_t unit;
    std::vector<size_t> payloads;
  };
  // Here the piece size excludes the two header bytes, so a full payload is 902. A unit of 900 is
  // too long to go whole, yet its 899 remaining bytes would fit one piece; they are split 450 +
  // 449 instead. At 902 the 901 bytes no longer fit one piece and are cut as 900 + 1.
  const Case cases[] = {
      {899, {899}},      {900, {452, 451}},  // the rest of 899 halved
      {901, {452, 452}}, {902, {902, 3}},   {1801, {902, 902}}, {1802, {902, 902, 3}},
  };
  for (const Case& c : cases) {
    const auto nal = makeNal(c.unit);
    std::vector<Packet> packets;
    packetizeNalInPieces(nal.data(), nal.size(), 899, 900, [&](const uint8_t* p, size_t n, bool last) {
      packets.push_back({{p, p + n}, last});
    });
    std::vector<size_t> sizes;
    for (const auto& p : packets) sizes.push_back(p.bytes.size());
    EXPECT_EQ(sizes, c.payloads) << c.unit;
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.back().last) << c.unit;
    // A unit sent whole has no FU headers, so the fragment checks below would misread its bytes.
    if (packets.size() == 1) {
      EXPECT_EQ(packets[0].bytes, nal) << c.unit;
      continue;
    }
    // Fragments rebuild the unit: NAL header from indicator and FU header.
    std::vector<uint8_t> rebuilt{static_cast<uint8_t>((packets[0].bytes[0] & 0xE0) | (packets[0].bytes[1] & 0x1F))};
    for (size_t i = 0; i < packets.size(); ++i) {
      const auto& b = packets[i].bytes;
      EXPECT_EQ(nalType(b[0]), kNalFuA);
      EXPECT_EQ((b[1] & 0x80) != 0, i == 0) << c.unit;
      EXPECT_EQ((b[1] & 0x40) != 0, i + 1 == packets.size()) << c.unit;
      rebuilt.insert(rebuilt.end(), b.begin() + 2, b.end());
    }
    EXPECT_EQ(rebuilt, nal) << c.unit;
  }
  const auto nal = makeNal(10);
  auto count = [&](size_t whole, size_t piece) {
    return packetizeNalInPieces(nal.data(), nal.size(), whole, piece, [](const uint8_t*, size_t, bool) {});
  };
  // Either bad limit refuses the unit outright: pieces of 900 do not make up for a whole limit of
  // 1, nor does a fitting unit excuse a piece size of 0.
  EXPECT_EQ(count(1, 900), 0u);
  EXPECT_EQ(count(899, 0), 0u);
}

TEST(H264Packetizer, NothingForEmptyUnitsOrUnusableLimits) {
  const auto nal = makeNal(10);
  EXPECT_EQ(packetizeNal(nal.data(), 0, 900, [](const uint8_t*, size_t, bool) { FAIL(); }), 0u);
  // A limit of 2 would be used up by the fragment headers, leaving no room for the unit's bytes.
  EXPECT_EQ(packetizeNal(nal.data(), nal.size(), 2, [](const uint8_t*, size_t, bool) { FAIL(); }), 0u);
}

TEST(H264Packetizer, SplitsAnnexBAtThreeAndFourByteStartCodes) {
  // The zero that opens a four-byte start code must not end up in the unit before it, and the two
  // zeros closing the stream are not part of the last unit.
  const std::vector<uint8_t> stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 0, 0};
  const auto units = splitAnnexB(stream.data(), stream.size());
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(units[0].data, units[0].data + units[0].size), (std::vector<uint8_t>{0x67, 1, 2}));
  EXPECT_EQ(std::vector<uint8_t>(units[1].data, units[1].data + units[1].size), (std::vector<uint8_t>{0x68, 3}));
  EXPECT_EQ(std::vector<uint8_t>(units[2].data, units[2].data + units[2].size), (std::vector<uint8_t>{0x65, 4, 5}));
  EXPECT_TRUE(splitAnnexB(stream.data(), 0).empty());
  // Input without a start code counts as one unit.
  const uint8_t bare[] = {0x41, 9, 9};
  EXPECT_EQ(splitAnnexB(bare, sizeof bare).size(), 1u);
}

TEST(H264Packetizer, DepacketisedUnitsRebuildTheAnnexBStream) {
  const std::vector<std::vector<uint8_t>> units = {makeNal(20, 0x67), makeNal(5, 0x68), makeNal(3000, 0x65)};
  AnnexBAssembler assembler;
  for (const auto& unit : units) {
    for (const auto& p : packetize(unit)) {
      // The 3000-byte unit arrives as four fragments, and each must be accepted before the next is
      // given.
      ASSERT_EQ(assembler.append(depayload(p.bytes.data(), p.bytes.size())), AnnexBAssembler::kAppended);
    }
  }
  std::vector<uint8_t> expected;
  for (const auto& unit : units) {
    // The assembler writes four-byte start codes before every unit, so the total is 3 * 4 + 20 + 5
    // + 3000 = 3037 bytes.
    expected.insert(expected.end(), {0, 0, 0, 1});
    expected.insert(expected.end(), unit.begin(), unit.end());
  }
  EXPECT_EQ(std::vector<uint8_t>(assembler.data(), assembler.data() + assembler.size()), expected);
  EXPECT_EQ(assembler.firstType(), kNalSps);
  EXPECT_TRUE(assembler.holdsType({kNalIdr}));
  EXPECT_FALSE(assembler.onlyType(kNalSps));
}

TEST(H264Packetizer, ReceivingRefusesWhatDoesNotFit) {
  AnnexBAssembler assembler(64);
  // Of the four fragments, the second has neither start nor end bit, and the first alone brings
  // far more than the 64 bytes allowed.
  const auto packets = packetize(makeNal(3000));
  // A continuation without its start fragment (the start was lost).
  EXPECT_EQ(assembler.append(depayload(packets[1].bytes.data(), packets[1].bytes.size())),
            AnnexBAssembler::kNoUnitStarted);
  // A unit larger than the buffer's bound.
  EXPECT_EQ(assembler.append(depayload(packets[0].bytes.data(), packets[0].bytes.size())), AnnexBAssembler::kTooLarge);
  EXPECT_TRUE(assembler.empty());

  const uint8_t stapA[] = {24, 0, 2, 0x67, 1};
  EXPECT_EQ(depayload(stapA, sizeof stapA).kind, Depayloaded::kUnsupported);
  const uint8_t fuWithoutHeader[] = {0x7C};
  EXPECT_EQ(depayload(fuWithoutHeader, 1).kind, Depayloaded::kInvalid);
  // 0xE5 is an IDR header with the top bit, 0x80, set as well.
  const uint8_t forbidden[] = {0xE5, 1};
  EXPECT_TRUE(depayload(forbidden, 2).forbiddenBit);
  EXPECT_EQ(assembler.append(depayload(stapA, sizeof stapA)), AnnexBAssembler::kRejected);
}

}  // namespace
}  // namespace media::h264
