// The encoders keep to the bit rate the call gives them: on a detailed,
// moving picture the rate sent over a few seconds stays near the target,
// on the camera's easy picture it never goes above it, pictures keep coming
// (a dropped one moves the RTP clock on and the receiver decodes the rest),
// and a new rate mid-stream is followed: by VP8 at once without a key
// frame, by H.264 where its key frames come anyway.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "stack-extensions/media/h264/H264Codec.h"
#include "stack/media/video/codecs/Vp8Codec.h"
#include "stack/media/video/codecs/Vp8Payload.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/video-codecs/RatePictures.h"

namespace media {
namespace {

constexpr int kFps = 15;

struct Codecs {
  std::unique_ptr<VideoCodec> sender, receiver;
};

Codecs makeCodecs(const std::string& name) {
  if (name == "vp8") return {std::make_unique<Vp8Codec>(), std::make_unique<Vp8Codec>()};
  return {std::make_unique<H264Codec>(66), std::make_unique<H264Codec>(66)};
}

class RateControl : public ::testing::Test {
 protected:
  void SetUp() override {
    stack::setDebugCallback([](stack::LogKind, const std::string&) {});
  }
  void TearDown() override { stack::setDebugCallback(nullptr); }
};

TEST_F(RateControl, TheRateSentStaysNearTheTargetAndPicturesKeepComing) {
  struct Case {
    const char* codec;
    int width, height, kbps;
    bool hard;
  };
  // Rates the client sets (64 on a mobile link, 192 on Wi-Fi), on sizes its
  // settings choose: the detailed picture at these is what the encoders
  // used to send up to 3 (VP8) and 2 (H.264) times over.
  const Case cases[] = {
      {"vp8", 352, 288, 64, true},   {"vp8", 352, 288, 192, true},   {"vp8", 480, 360, 128, true},
      {"vp8", 352, 288, 128, false}, {"h264", 480, 360, 64, true},   {"h264", 640, 480, 64, true},
      {"h264", 192, 144, 192, true}, {"h264", 352, 288, 128, false},
  };
  const int seconds = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::to_string(c.kbps) + (c.hard ? " hard" : " easy"));
    Codecs codecs = makeCodecs(c.codec);
    codecs.sender->setOutSize(c.width, c.height);
    codecs.sender->setFps(kFps);
    codecs.sender->setBitrateField(c.kbps * 10);
    codecs.receiver->setInSize(c.width, c.height);
    videotest::RateProbe probe(*codecs.sender, *codecs.receiver);
    ASSERT_EQ(codecs.sender->open(), 0);
    ASSERT_EQ(codecs.receiver->open(), 0);
    const videotest::DetailedScene scene(c.width, c.height);
    for (int i = 0; i < seconds * kFps; ++i)
      probe.encode(c.hard ? scene.picture(i) : videotest::cameraPattern(c.width, c.height, i));
    const size_t all = probe.bytesPerSlot.size();
    const double sent = probe.kbps(0, all, kFps);
    EXPECT_LE(sent, 1.25 * c.kbps);
    // The dearest two seconds too: a burst at the start is no better.
    for (size_t from = 0; from + 2 * kFps <= all; from += kFps)
      EXPECT_LE(probe.kbps(from, from + 2 * kFps, kFps), 1.35 * c.kbps) << "from picture " << from;
    // The hard picture needs all of it; the easy one may need less.
    if (c.hard) {
      EXPECT_GE(sent, 0.75 * c.kbps);
    }
    EXPECT_GE(probe.sentPerSecond(0, all, kFps), 2.0);
    EXPECT_LE(probe.longestGap(0, all), static_cast<size_t>(kFps));
    EXPECT_TRUE(probe.timestampsOk);
    EXPECT_EQ(probe.decodeFailures, 0);
    EXPECT_GT(probe.psnr(), 28.0);
  }
}

// Key frames among the payloads of one encoded picture.
bool isKeyPicture(const std::string& codec, const uint8_t* p, size_t n) {
  if (codec == "h264") return n > 0 && h264::nalType(p[0]) == h264::kNalSps;
  const auto d = vp8::parseDescriptor(p, n);
  return d && d->startOfPartition && d->partitionId == 0 && vp8::isKeyFrameStart(p + d->size, n - d->size);
}

TEST_F(RateControl, ANewRateMidStreamIsFollowedWithoutAKeyFrameOfItsOwn) {
  for (const std::string codec : {"vp8", "h264"}) {
    SCOPED_TRACE(codec);
    Codecs codecs = makeCodecs(codec);
    codecs.sender->setOutSize(320, 240);
    codecs.sender->setFps(kFps);
    codecs.sender->setBitrateField(5120);
    codecs.receiver->setInSize(320, 240);
    videotest::RateProbe probe(*codecs.sender, *codecs.receiver);
    std::vector<int> keysAt;  // slots whose picture was a key frame
    ASSERT_EQ(codecs.sender->open(), 0);
    ASSERT_EQ(codecs.receiver->open(), 0);
    const videotest::DetailedScene scene(320, 240);
    const int change = 5 * kFps + 5;  // past the first seconds' key frames, between two of H.264's
    int slot = 0;
    // The probe's own sending hook, noting key pictures as well.
    auto probeCallback = [&](const uint8_t* p, size_t n, uint32_t duration, bool marker) {
      if (isKeyPicture(codec, p, n) && (keysAt.empty() || keysAt.back() != slot)) keysAt.push_back(slot);
      media::RtpHeader h;
      h.sequence = probe.seq++;
      h.timestamp = probe.ts;
      h.marker = marker;
      probe.bytes += n;
      if (marker) {
        probe.sent = true;
        probe.ts += duration;
      }
      if (codecs.receiver->decode(p, n, h, &probe.decoded) < 0) ++probe.decodeFailures;
      return 0;
    };
    codecs.sender->setRtpCallback(probeCallback);
    for (; slot < change; ++slot) probe.encode(scene.picture(slot));
    const double before = probe.kbps(2 * kFps, change, kFps);
    codecs.sender->setBitrateField(1280);
    const size_t keysBefore = keysAt.size();
    for (; slot < change + 6 * kFps; ++slot) probe.encode(scene.picture(slot));
    // Within two seconds the stream is at the new rate.
    const double after = probe.kbps(change + 2 * kFps, static_cast<size_t>(slot), kFps);
    EXPECT_GT(before, 2 * after);
    EXPECT_LE(after, 1.25 * 128);
    EXPECT_GE(after, 0.6 * 128);
    const std::vector<int> keysAfter(keysAt.begin() + static_cast<long>(keysBefore), keysAt.end());
    if (codec == "vp8") {
      // Key frames only where the stream's own schedule puts them (two
      // seconds apart at the least), none for the change itself.
      EXPECT_LE(keysAfter.size(), 3u) << ::testing::PrintToString(keysAfter);
      if (!keysAfter.empty()) {
        EXPECT_NE(keysAfter[0], change);
      }
      for (size_t i = 1; i < keysAfter.size(); ++i) EXPECT_GE(keysAfter[i] - keysAfter[i - 1], 2 * kFps - 1);
    } else {
      // H.264 takes the rate where its group of pictures would start anew
      // (within two seconds) and starts again as a fresh encoder does: a key
      // frame a second for four seconds.
      // Later ones come with the group of pictures, two seconds apart.
      ASSERT_GE(keysAfter.size(), 4u) << ::testing::PrintToString(keysAfter);
      EXPECT_GT(keysAfter[0], change);
      EXPECT_LE(keysAfter[0], change + 2 * kFps);
      for (size_t i = 1; i < keysAfter.size(); ++i) {
        EXPECT_EQ(keysAfter[i] - keysAfter[i - 1], i < 4 ? kFps : 2 * kFps) << ::testing::PrintToString(keysAfter);
      }
    }
    EXPECT_EQ(probe.decodeFailures, 0);
  }
}

}  // namespace
}  // namespace media
