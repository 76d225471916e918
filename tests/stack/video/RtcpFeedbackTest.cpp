/*
 * Checks NACK, PLI and FIR feedback in both directions. Built packets are compared with expected
 * bytes, then sent through roundTrip, so the general RTCP writer and parser run along with the
 * feedback layer. The last test hands packets made by hand straight to parseRtcpFeedback, which
 * must return nothing for them.
 */
#include <gtest/gtest.h>

#include "stack/media/video/RtcpFeedback.h"

using namespace media;

namespace {

// Round trip through the wire: build, serialise, parse, read.
std::optional<RtcpFeedback> roundTrip(const RtcpPacket& p) {
  std::vector<uint8_t> bytes;
  appendRtcp(&bytes, p);
  auto parsed = parseRtcp(bytes.data(), bytes.size());
  // Exactly one packet must come back; a failure at any stage reaches the test as nullopt and
  // stops it at ASSERT_TRUE.
  if (!parsed || parsed->size() != 1) return std::nullopt;
  return parseRtcpFeedback((*parsed)[0]);
}

TEST(RtcpFeedback, NackPacksSequencesIntoPidAndMask) {
  struct Case {
    const char* name;
    std::vector<uint16_t> asked;
    std::vector<uint8_t> fci;        // expected PID/BLP items
    std::vector<uint16_t> readBack;  // what the receiver reads
  };
  // Bit n of the mask stands for PID + n + 1. With PID 100, 105 sets bit 4 (0x0010) and 116 sets
  // bit 15 (0x8000), giving 0x8010. 117 would need bit 16, so it opens a second item.
  const Case cases[] = {
      {"one", {100}, {0x00, 0x64, 0x00, 0x00}, {100}},
      {"run of three", {100, 101, 102}, {0x00, 0x64, 0x00, 0x03}, {100, 101, 102}},
      {"unsorted with duplicates", {105, 100, 105, 116}, {0x00, 0x64, 0x80, 0x10}, {100, 105, 116}},
      {"17 apart needs a second item", {100, 117}, {0x00, 0x64, 0x00, 0x00, 0x00, 0x75, 0x00, 0x00}, {100, 117}},
      {"across the wrap", {65535, 0, 1}, {0xFF, 0xFF, 0x00, 0x03}, {65535, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtcpPacket p = makeNack(0x11111111, 0x22222222, c.asked);
    EXPECT_EQ(p.type, kRtcpRTPFB);
    EXPECT_EQ(p.count, kFbNack);
    EXPECT_EQ(p.data, c.fci);
    auto fb = roundTrip(p);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->kind, RtcpFeedback::Kind::kNack);
    EXPECT_EQ(fb->senderSsrc, 0x11111111u);
    EXPECT_EQ(fb->mediaSsrc, 0x22222222u);
    EXPECT_EQ(fb->sequences, c.readBack);
  }
}

TEST(RtcpFeedback, PliAndFirOnTheWire) {
  std::vector<uint8_t> bytes;
  appendRtcp(&bytes, makePli(0x01020304, 0x05060708));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x81, 206, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8}));
  auto pli = roundTrip(makePli(1, 2));
  ASSERT_TRUE(pli);
  EXPECT_EQ(pli->kind, RtcpFeedback::Kind::kPli);

  bytes.clear();
  appendRtcp(&bytes, makeFir(0x01020304, 0xAABBCCDD, 7));
  // The length field counts 32-bit words less one: 20 bytes are 5 words, hence 4. The media SSRC
  // in the common header is zero because the target's SSRC travels in the FIR entry.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x84, 206, 0, 4, 1, 2, 3, 4, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 7, 0, 0, 0}));
  auto fir = roundTrip(makeFir(1, 0xAABBCCDD, 7));
  ASSERT_TRUE(fir);
  EXPECT_EQ(fir->kind, RtcpFeedback::Kind::kFir);
  ASSERT_EQ(fir->firs.size(), 1u);
  EXPECT_EQ(fir->firs[0].ssrc, 0xAABBCCDDu);
  EXPECT_EQ(fir->firs[0].sequence, 7);
}

TEST(RtcpFeedback, MalformedOrForeignPacketsAreNotFeedback) {
  struct Case {
    const char* name;
    uint8_t type, fmt;
    std::vector<uint8_t> fci;
  };
  // A NACK item takes 4 bytes and a FIR entry 8, so the short cases end inside their first one.
  const Case cases[] = {
      {"NACK without items", kRtcpRTPFB, kFbNack, {}},
      {"NACK with half an item", kRtcpRTPFB, kFbNack, {0, 1}},
      {"FIR without entries", kRtcpPSFB, kFbFir, {}},
      {"FIR with a short entry", kRtcpPSFB, kFbFir, {1, 2, 3, 4}},
      {"unknown transport format", kRtcpRTPFB, 3, {0, 1, 0, 0}},
      {"slice loss indication", kRtcpPSFB, 2, {0, 0, 0, 0}},
      {"application layer feedback", kRtcpPSFB, 15, {'R', 'E', 'M', 'B'}},
      {"receiver report", kRtcpRR, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtcpPacket p;
    p.type = c.type;
    p.count = c.fmt;
    p.data = c.fci;
    EXPECT_FALSE(parseRtcpFeedback(p));
  }
}

}  // namespace
