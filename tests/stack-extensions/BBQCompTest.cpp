/*
 * Tests the BBQComp codec, which puts a four-byte marker in front of a bzip2 stream. Compressible
 * SIP messages go through a round trip, and random bytes push the output against its size limits.
 * Both directions return the length written, or -1 when the input is unusable or the output does
 * not fit. The marker and compartment name checks are tested on their own as well.
 */
#include "stack-extensions/BBQComp.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Content-Length is computed from the body, so the header part grows by a byte with each further
// digit.
std::string sampleMessage(size_t bodySize) {
  std::string body(bodySize, 'a');
  return "MESSAGE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\n"
         "To: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 MESSAGE\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A fixed seed gives the same bytes on each run, which keeps the measured stream sizes repeatable.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

TEST(BBQCompTest, FrameIsMarkerThenBzip2) {
  std::string message = sampleMessage(300);
  char frame[kBBQCompMaxSize];
  int length = tsip_bbqcomp_compress(message.data(), message.size(), frame, sizeof frame);
  ASSERT_GT(length, 8);
  // The length 8 is passed because the marker contains zero bytes, which would end a C string. The
  // literal is split because B is a hex digit and would otherwise be read as part of the last \x00
  // escape.
  EXPECT_EQ(std::string(frame, 8), std::string("\x8D\x00\x00\x00"
                                               "BZh9",
                                               8));
  char back[kBBQCompMaxSize];
  int restored = tsip_bbqcomp_decompress(frame, static_cast<size_t>(length), back, sizeof back);
  ASSERT_EQ(restored, static_cast<int>(message.size()));
  EXPECT_EQ(std::string(back, static_cast<size_t>(restored)), message);
}

TEST(BBQCompTest, CompressionLimit) {
  // Random bytes do not compress: find the exact stream size, then offer a
  // buffer one byte short of it.
  std::string incompressible = randomBytes(9000, 1);
  std::vector<char> big(20000);
  int length = tsip_bbqcomp_compress(incompressible.data(), incompressible.size(), big.data(), big.size());
  ASSERT_GT(length, 4);
  std::vector<char> exact(static_cast<size_t>(length));
  EXPECT_EQ(tsip_bbqcomp_compress(incompressible.data(), incompressible.size(), exact.data(), exact.size()), length);
  EXPECT_EQ(tsip_bbqcomp_compress(incompressible.data(), incompressible.size(), exact.data(), exact.size() - 1), -1);
  // Over 9996 bytes of stream does not fit the 10000-byte frame.
  std::string tooRandom = randomBytes(10000, 2);
  char frame[kBBQCompMaxSize];
  EXPECT_EQ(tsip_bbqcomp_compress(tooRandom.data(), tooRandom.size(), frame, sizeof frame), -1);
  EXPECT_EQ(tsip_bbqcomp_compress(nullptr, 10, frame, sizeof frame), -1);
  // Three bytes cannot hold even the marker.
  EXPECT_EQ(tsip_bbqcomp_compress("x", 1, frame, 3), -1);
}

TEST(BBQCompTest, DecompressionLimits) {
  char frame[kBBQCompMaxSize];
  char out[kBBQCompMaxSize];
  // Exactly 10000 bytes inflate; 10001 do not fit.
  for (size_t size : {size_t{10000}, size_t{10001}}) {
    // This first guess counts Content-Length as one digit. A body of four digits makes the message
    // three bytes too long, so the loop below takes three off to land exactly on size.
    size_t body = size - sampleMessage(0).size();
    while (sampleMessage(body).size() > size) --body;  // Content-Length grows with the body
    std::string message = sampleMessage(body);
    ASSERT_EQ(message.size(), size);
    int length = tsip_bbqcomp_compress(message.data(), message.size(), frame, sizeof frame);
    ASSERT_GT(length, 0);
    int restored = tsip_bbqcomp_decompress(frame, static_cast<size_t>(length), out, sizeof out);
    EXPECT_EQ(restored, size <= kBBQCompMaxSize ? static_cast<int>(size) : -1) << size;
  }
}

TEST(BBQCompTest, MarkerRecognition) {
  struct Case {
    uint8_t first;
    bool frame;
  } cases[] = {
      {0x8D, true},  {0xAD, true},  {0x8F, true},  {0xBD, true}, {0xFD, false},  // SigComp range
      {0xF8, false}, {0x8C, false}, {0x0D, false}, {'O', false}, {'S', false},  {0x85, false},
  };
  // A marker has all the bits of 0x8D set: 0xBD does, while 0x8C lacks the lowest and 0x85 lacks
  // 0x08. 0xFD has them too but is excluded, as 0xF8 and above belong to SigComp.
  for (const Case& c : cases) EXPECT_EQ(tsip_bbqcomp_is_marker(c.first), c.frame) << int(c.first);

  std::string message = sampleMessage(50);
  char frame[kBBQCompMaxSize];
  int length = tsip_bbqcomp_compress(message.data(), message.size(), frame, sizeof frame);
  ASSERT_GT(length, 0);
  char out[kBBQCompMaxSize];
  // Bytes 1 to 3 are ignored, and any first byte with the bits of 0x8D.
  frame[0] = static_cast<char>(0xAD);
  frame[2] = 0x55;
  EXPECT_EQ(tsip_bbqcomp_decompress(frame, static_cast<size_t>(length), out, sizeof out),
            static_cast<int>(message.size()));
  frame[0] = static_cast<char>(0x8C);
  EXPECT_EQ(tsip_bbqcomp_decompress(frame, static_cast<size_t>(length), out, sizeof out), -1);
  // Shorter than the marker, so there is no stream to look at.
  EXPECT_EQ(tsip_bbqcomp_decompress(frame, 3, out, sizeof out), -1);
  EXPECT_EQ(tsip_bbqcomp_decompress(nullptr, 10, out, sizeof out), -1);
  const char truncated[] =
      "\x8D\x00\x00\x00"
      "BZh9garbage";
  // sizeof is needed because of the zeros inside, and - 1 leaves out the terminator. The bzip2
  // header is valid here but no valid block follows it.
  EXPECT_EQ(tsip_bbqcomp_decompress(truncated, sizeof truncated - 1, out, sizeof out), -1);
}

TEST(BBQCompTest, CompartmentIgnoresCase) {
  EXPECT_TRUE(tsip_bbqcomp_is_compartment("SIGBBQ"));
  EXPECT_TRUE(tsip_bbqcomp_is_compartment("sigBbq"));
  // The whole name has to match; a matching beginning is not enough.
  EXPECT_FALSE(tsip_bbqcomp_is_compartment("SIGBBQ1"));
  EXPECT_FALSE(tsip_bbqcomp_is_compartment("sigcomp"));
  EXPECT_FALSE(tsip_bbqcomp_is_compartment(""));
}

}  // namespace
