/*
 * Tests VP8 from the payload descriptor up to whole pictures sent between two codecs. The
 * descriptor tests call the parser and packetiser directly. Most codec tests use a link that
 * collects the sender's payloads, numbers and stamps them as RTP, and feeds them to the receiver.
 * Each picture is encoded and then delivered before the next, because the link keeps a single
 * current timestamp. Loss is simulated by withholding a payload, and quality is measured by
 * comparing decoded luma with the source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stack/media/video/codecs/Vp8Codec.h"
#include "stack/media/video/codecs/Vp8Payload.h"
#include "tests/stack/video-codecs/PanningScene.h"

namespace media {
namespace {

TEST(Vp8Payload, DescriptorTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t size;
    int pictureId;  // -1: none
    bool start;
  };
  // Size counts descriptor bytes only, without the 0xAA data byte. A set top bit in the first id
  // byte selects the two-byte form: 0x81 0x02 gives 0x102, while 0x05 alone gives 5. The start
  // flag follows bit 0x10 of the first byte, so 0x90 has it and 0x80 does not.
  const Case cases[] = {
      {"minimal", {0x10, 0xAA}, true, 1, -1, true},
      {"7-bit picture id", {0x90, 0x80, 0x05, 0xAA}, true, 3, 5, true},
      {"15-bit picture id", {0x80, 0x80, 0x81, 0x02, 0xAA}, true, 4, 0x102, false},
      {"all extensions", {0x90, 0xF0, 0x85, 0x00, 0x11, 0xE3, 0xAA}, true, 6, 0x500, true},
      {"no data after the descriptor", {0x90, 0x80, 0x05}, false, 0, -1, false},
      {"cut inside the long picture id", {0x90, 0x80, 0x85}, false, 0, -1, false},
      {"cut after X", {0x90}, false, 0, -1, false},
      {"cut before TK", {0x90, 0x30}, false, 0, -1, false},
      {"empty", {}, false, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* copy = new uint8_t[c.bytes.size() + 1];
    std::copy(c.bytes.begin(), c.bytes.end(), copy);
    const auto d = vp8::parseDescriptor(copy, c.bytes.size());
    delete[] copy;
    ASSERT_EQ(d.has_value(), c.ok);
    // A refused descriptor has no fields to compare, so the other columns of those rows are only
    // fillers.
    if (!d) continue;
    EXPECT_EQ(d->size, c.size);
    EXPECT_EQ(d->pictureId ? *d->pictureId : -1, c.pictureId);
    EXPECT_EQ(d->startOfPartition, c.start);
  }
}

TEST(Vp8Payload, FramesAreCutIntoEqualPayloads) {
  std::vector<uint8_t> frame(2000, 0x5A);
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<bool> lasts;
  vp8::packetizeFrame(frame.data(), frame.size(), 0x1234, false, 900, [&](const uint8_t* p, size_t n, bool last) {
    payloads.emplace_back(p, p + n);
    lasts.push_back(last);
  });
  // 2000 bytes need three payloads, since two hold at most 1792.
  ASSERT_EQ(payloads.size(), 3u);  // 896 bytes of room each
  size_t total = 0;
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_LE(payloads[i].size(), 900u);
    const auto d = vp8::parseDescriptor(payloads[i].data(), payloads[i].size());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->startOfPartition, i == 0);
    EXPECT_EQ(*d->pictureId, 0x1234);
    EXPECT_EQ(lasts[i], i + 1 == payloads.size());
    total += payloads[i].size() - d->size;
  }
  EXPECT_EQ(total, frame.size());
  // A limit of 4 is used up by the descriptor and leaves no room for picture data, so nothing is
  // cut and the count is 0.
  EXPECT_EQ(vp8::packetizeFrame(frame.data(), frame.size(), 0, false, 4, [](const uint8_t*, size_t, bool) {}), 0u);
}

// Fills all three planes with a steep ramp that moves by 7 per index, so successive pictures
// differ. At width 640 a row advances by 1920, which is 128 modulo 256, so neighbouring rows are
// far apart and costly to encode.
VideoFrame pattern(int width, int height, int index) {
  VideoFrame f = VideoFrame::make(PixelFormat::kI420, width, height);
  for (size_t i = 0; i < f.data.size(); ++i)
    f.data[i] = static_cast<uint8_t>((i * 3 + static_cast<size_t>(index) * 7) & 0xFF);
  return f;
}

// A sender and a receiver joined in memory. Tests open both codecs themselves, which lets them
// change the sender's settings first. The RTP callback captures this, so a link must stay where it
// was constructed.
struct Vp8Link {
  Vp8Link(int width, int height) {
    sender.setOutSize(width, height);
    sender.setFps(15);
    // The field counts in units of 100 bit/s: 5000 is 500 kbit/s.
    sender.setBitrateField(5000);
    sender.setRtpCallback([this](const uint8_t* d, size_t n, uint32_t duration, bool marker) {
      sent.push_back({std::vector<uint8_t>(d, d + n), marker});
      // Time advances once per picture, at its marker, so all payloads handed to deliver() share
      // one timestamp. At 15 pictures a second a step is 6000 ticks of the 90 kHz clock.
      if (marker) ts += duration;
      return 0;
    });
  }
  // Returns a copy of this picture's payloads; it is empty when the encoder drops the picture.
  std::vector<std::pair<std::vector<uint8_t>, bool>> encode(const VideoFrame& f) {
    sent.clear();
    sender.encode(f);
    return sent;
  }
  // Returns only the non-zero decode results: a positive byte size for a finished picture, a
  // negative value for a key frame request. Payloads that merely add to a picture return 0 and
  // leave no entry.
  std::vector<int> deliver(const std::vector<std::pair<std::vector<uint8_t>, bool>>& payloads, bool dropFirst = false) {
    std::vector<int> results;
    for (size_t i = 0; i < payloads.size(); ++i) {
      RtpHeader h;
      // The number is spent before a payload can be skipped, so a drop leaves a gap: if 12 is
      // withheld, 13 follows 11.
      h.sequence = seq++;
      h.timestamp = ts;
      h.marker = payloads[i].second;
      if (dropFirst && i == 0) continue;
      const int r = receiver.decode(payloads[i].first.data(), payloads[i].first.size(), h, &decoded);
      if (r != 0) results.push_back(r);
    }
    return results;
  }
  Vp8Codec sender, receiver;
  std::vector<std::pair<std::vector<uint8_t>, bool>> sent;
  VideoFrame decoded;
  uint16_t seq = 7;
  uint32_t ts = 0;
};

TEST(Vp8Codec, RoundTripKeepsTheSizeIncludingOddOnes) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{161, 121}}) {
    SCOPED_TRACE(w);
    Vp8Link link(w, h);
    // The pattern's rows alternate: a rate it fits, or the encoder would
    // rightly drop pictures to keep to it.
    link.sender.setBitrateField(50000);
    ASSERT_EQ(link.sender.open(), 0);
    ASSERT_EQ(link.receiver.open(), 0);
    int pictures = 0;
    for (int i = 0; i < 4; ++i) {
      const auto payloads = link.encode(pattern(w, h, i));
      ASSERT_FALSE(payloads.empty());
      for (const auto& p : payloads) EXPECT_LE(p.first.size(), 900u);
      for (int r : link.deliver(payloads)) {
        // Chroma rounds up for odd sizes: 161 x 121 has 19481 luma bytes and two planes of 81 x
        // 61, 29363 in all.
        EXPECT_EQ(static_cast<size_t>(r), VideoFrame::byteSize(PixelFormat::kI420, w, h));
        ++pictures;
      }
    }
    EXPECT_EQ(pictures, 4);
    EXPECT_EQ(link.decoded.width, w);
    EXPECT_EQ(link.decoded.height, h);
    EXPECT_EQ(link.receiver.inHeight(), h);
  }
}

TEST(Vp8Codec, LossWaitsForAKeyFrameAndAsksOnce) {
  Vp8Link link(320, 240);
  ASSERT_EQ(link.sender.open(), 0);
  ASSERT_EQ(link.receiver.open(), 0);
  ASSERT_EQ(link.deliver(link.encode(pattern(320, 240, 0))).size(), 1u);
  std::vector<int> results;
  for (int r : link.deliver(link.encode(pattern(320, 240, 1)), true)) results.push_back(r);
  for (int i = 2; i < 5; ++i) {
    for (int r : link.deliver(link.encode(pattern(320, 240, i)))) results.push_back(r);
  }
  // The loss and the three intact pictures after it give one request and no picture. They span
  // well under a second, so no repeated request is due yet.
  EXPECT_EQ(results, (std::vector<int>{-1}));
  // Action 0 makes the sender's next picture a key frame, which ends the wait.
  ASSERT_EQ(link.sender.set("action", 0), 0);
  const auto after = link.deliver(link.encode(pattern(320, 240, 5)));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GT(after[0], 0);
}

// Periodic key frames are seconds apart, so a receiver whose request or
// key frame was lost asks again, once a second, until one comes.
TEST(Vp8Codec, AReceiverStillWaitingASecondLaterAsksAgain) {
  Vp8Link link(320, 240);
  link.sender.setBitrateField(50000);
  ASSERT_EQ(link.sender.open(), 0);
  ASSERT_EQ(link.receiver.open(), 0);
  ASSERT_EQ(link.deliver(link.encode(pattern(320, 240, 0))).size(), 1u);
  std::vector<uint32_t> asked;  // RTP time of each request
  for (int i = 1; i < 46; ++i) {
    // Read before encode() moves the clock on, so it is the time at which this picture begins.
    const uint32_t ts = link.ts;
    for (int r : link.deliver(link.encode(pattern(320, 240, i)), i == 1))
      if (r < 0) asked.push_back(ts);
  }
  // 15 pictures a second: asked at the loss, then a second and two later.
  ASSERT_EQ(asked.size(), 3u);
  // One second is 15 pictures of 6000 ticks. A first request at picture 1 is repeated at 16 and
  // 31; the next would fall on 46, just past the loop.
  EXPECT_EQ(asked[1] - asked[0], 90000u);
  EXPECT_EQ(asked[2] - asked[1], 90000u);
  ASSERT_EQ(link.sender.set("action", 0), 0);
  const auto after = link.deliver(link.encode(pattern(320, 240, 46)));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GT(after[0], 0);
}

TEST(Vp8Codec, KeyFramesAnnouncingHugePicturesAreRefused) {
  Vp8Codec receiver;
  ASSERT_EQ(receiver.open(), 0);
  // Descriptor with S, then a key frame header announcing 16383 x 16383.
  const uint8_t payload[] = {0x10, 0x00, 0x00, 0x00, 0x9D, 0x01, 0x2A, 0xFF, 0x3F, 0xFF, 0x3F, 0, 0, 0};
  RtpHeader h;
  h.marker = true;
  VideoFrame out;
  // 0 means neither a picture nor a key frame request.
  EXPECT_EQ(receiver.decode(payload, sizeof payload, h, &out), 0);
  int w = 0, hh = 0;
  // Skips the one-byte descriptor. The sizes are little-endian, so 0xFF 0x3F reads as 0x3FFF, the
  // largest value 14 bits can hold.
  ASSERT_TRUE(vp8::keyFrameSize(payload + 1, sizeof payload - 1, &w, &hh));
  EXPECT_EQ(w, 16383);
  EXPECT_EQ(hh, 16383);
}

// The encoder's speed and shortcuts trade quality for time: a moving
// picture at the benchmark's and calls' rates keeps its sharpness and the
// stream keeps to its bit rate.
TEST(Vp8Codec, AMovingPictureKeepsItsQualityAndItsRate) {
  struct Case {
    const char* name;
    bool subPixel;
    int kbps;
    double minPsnr;  // dB, luma, over the decoded pictures
  };
  const Case cases[] = {
      // Here 33.9, 38.3 and 34.4 dB; the fastest speed lost 2.8 dB on the
      // second, and skipping the residual of blocks predicted within 36 dB
      // (a static threshold of 4000) lost 1.2.
      {"whole pixels, 1 Mbit/s", false, 1000, 33.5},
      {"fractions of a pixel, 1 Mbit/s", true, 1000, 37.5},
      {"fractions of a pixel, 500 kbit/s", true, 500, 33.9},
  };
  constexpr int kWidth = 640, kHeight = 480, kPictures = 90;
  const videotest::PanningScene scene(kWidth, kHeight);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vp8Link link(kWidth, kHeight);
    link.sender.setFps(30);
    link.sender.setBitrateField(c.kbps * 10);
    ASSERT_EQ(link.sender.open(), 0);
    ASSERT_EQ(link.receiver.open(), 0);
    double squares = 0;
    size_t bytes = 0;
    int decoded = 0;
    for (int i = 0; i < kPictures; ++i) {
      const VideoFrame picture = scene.picture(i, c.subPixel);
      const auto payloads = link.encode(picture);
      // Descriptor bytes count towards the rate too, but RTP headers do not.
      for (const auto& p : payloads) bytes += p.first.size();
      if (link.deliver(payloads).empty()) continue;
      ++decoded;
      // Luma comes first in an I420 buffer, so the first width x height bytes leave chroma out of
      // the measure.
      for (size_t k = 0; k < static_cast<size_t>(kWidth) * kHeight; ++k) {
        const double d = static_cast<double>(picture.data[k]) - link.decoded.data[k];
        squares += d * d;
      }
    }
    // The mean below divides by kPictures, so it holds only if every picture added its squares.
    ASSERT_EQ(decoded, kPictures);
    const double mse = squares / (static_cast<double>(kWidth) * kHeight * kPictures);
    // The floor keeps identical pictures from dividing by zero. A mean square error of 10 gives
    // about 38.1 dB.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
    // 90 pictures at 30 a second last 3 s, so 375000 bytes come to 1000 kbit/s.
    const double kbps = static_cast<double>(bytes) * 8 * 30 / kPictures / 1000;
    std::printf("%s: %.2f dB, %.0f kbit/s\n", c.name, psnr, kbps);
    EXPECT_GE(psnr, c.minPsnr);
    // Leaves 15 % for the encoder's rate control: 1150 kbit/s at a target of 1000.
    EXPECT_LE(kbps, c.kbps * 1.15);
  }
}

TEST(Vp8Codec, ActionsAndPlugin) {
  Vp8Codec codec;
  // Actions are refused until the codec is open.
  EXPECT_EQ(codec.set("action", 0), -1);
  ASSERT_EQ(codec.open(), 0);
  for (int i = 0; i < 20; ++i) codec.set("action", 1);
  // Action 1 raises the step up to a ceiling of 12, however often it is repeated; action 2 then
  // takes one off.
  EXPECT_EQ(codec.quantiserStep(), 12);
  codec.set("action", 2);
  EXPECT_EQ(codec.quantiserStep(), 11);
  EXPECT_EQ(codec.set("action", 9), -1);
  // VP8 carries no rotation here, so setting one is refused and signalsRotation() reports false.
  EXPECT_EQ(codec.set("rotation", 90), -1);
  EXPECT_FALSE(codec.signalsRotation());
  EXPECT_STREQ(codecs::vp8().name, "VP8");
  EXPECT_EQ(codecs::vp8().rtpClockRate, 90000);
  EXPECT_TRUE(codecs::vp8().create());
}

}  // namespace
}  // namespace media
