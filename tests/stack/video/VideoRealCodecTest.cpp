// The real codecs behind the video session. H.264: a camera turned by 90
// degrees sends 640 x 480 pictures that the far side shows upright at
// 480 x 640 (the codec signals the rotation), and key-frame requests reach
// the encoder as IDR pictures. VP8: the session turns the pictures itself.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "stack-extensions/media/h264/H264Codec.h"
#include "stack/media/video/codecs/Vp8Codec.h"
#include "tests/stack/video/VideoLoopback.h"

using namespace media;
using namespace videotest;

namespace {

class VideoRealCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = video_codec_registry::all();
    video_codec_registry::clear();
    video_codec_registry::add(&codecs::h264Base());
  }
  void TearDown() override {
    video_codec_registry::clear();
    for (auto* p : saved_) video_codec_registry::add(p);
  }
  std::vector<const VideoCodecPlugin*> saved_;
};

// Dark picture with a bright top-left quadrant.
VideoFrame quadrant(int w, int h) {
  VideoFrame f = VideoFrame::make(PixelFormat::kI420, w, h);
  std::fill(f.data.begin(), f.data.end(), 128);
  uint8_t* y = f.plane(0);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * w + c] = (r < h / 2 && c < w / 2) ? 235 : 16;
  return f;
}

double meanLuma(const VideoFrame& f, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int r = y0; r < y1; ++r)
    for (int c = x0; c < x1; ++c) sum += f.plane(0)[r * f.width + c];
  return sum / ((x1 - x0) * (y1 - y0));
}

// What the far side last showed of five `w` x `h` quadrant pictures sent
// from a camera turned by 90 degrees, with the payload type the call chose.
struct TurnedResult {
  VideoFrame last;
  int payloadType = -1;
  size_t keyFramesAsked = 0;
};

::testing::AssertionResult sendTurned(int w, int h, TurnedResult* out) {
  std::mutex m;
  std::atomic<int> pictures{0};
  VideoSession a, b;
  a.producerSetInt32("bps", 800);
  b.setFrameHandler([&](const VideoFrame& f) {
    std::lock_guard<std::mutex> lock(m);
    out->last = f;
    pictures++;
  });
  if (!connect(a, b)) return ::testing::AssertionFailure() << "sessions did not connect";
  out->payloadType = a.sendPayloadType();
  VideoFrame picture = quadrant(w, h);
  for (int i = 0; i < 5; ++i)
    if (a.sendFrame(picture, 90) != 0) return ::testing::AssertionFailure() << "picture " << i << " not sent";
  if (!waitFor([&] { return pictures >= 3; }))
    return ::testing::AssertionFailure() << "only " << pictures << " pictures arrived";
  std::lock_guard<std::mutex> lock(m);
  out->keyFramesAsked = b.keyFramesAsked();
  return ::testing::AssertionSuccess();
}

TEST_F(VideoRealCodecTest, ATurnedCameraArrivesUprightAtTheFarSide) {
  TurnedResult r;
  ASSERT_TRUE(sendTurned(640, 480, &r));
  EXPECT_EQ(r.payloadType, 104);
  ASSERT_EQ(r.last.width, 480);
  ASSERT_EQ(r.last.height, 640);
  // Turned clockwise: the bright quadrant is now top right.
  EXPECT_GT(meanLuma(r.last, 260, 20, 460, 300), 180);
  EXPECT_LT(meanLuma(r.last, 20, 20, 220, 300), 60);
  EXPECT_LT(meanLuma(r.last, 260, 340, 460, 620), 60);
  EXPECT_EQ(r.keyFramesAsked, 0u);
}

TEST_F(VideoRealCodecTest, AStreamJoinedWithoutItsKeyFrameAsksForOneAndRecovers) {
  std::atomic<int> infos{0}, pictures{0};
  std::atomic<bool> dropping{true};
  VideoSession a, b;
  b.setInfoCallback([&](const char*, int) {
    a.setInt32("force_iframe", 1);
    infos++;
    return 0;
  });
  b.setFrameHandler([&](const VideoFrame&) { pictures++; });
  // The first picture (SPS, PPS, SEI and the IDR) is lost on the way.
  a.rtp().setSendFilter([&](std::vector<uint8_t> d) {
    std::vector<std::vector<uint8_t>> out;
    if (!dropping) out.push_back(std::move(d));
    return out;
  });
  ASSERT_TRUE(connect(a, b));
  VideoFrame picture = quadrant(176, 144);
  a.sendFrame(picture);
  dropping = false;
  // Pictures go on (about 30 a second) until the far side shows one.
  for (int i = 0; i < 300 && pictures == 0; ++i) {
    a.sendFrame(picture);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_GT(pictures, 0);
  EXPECT_GE(infos, 1);
  EXPECT_GE(a.keyFramesForced(), 1u);
}

TEST_F(VideoRealCodecTest, Vp8PicturesAreTurnedByTheSession) {
  video_codec_registry::clear();
  video_codec_registry::add(&codecs::vp8());
  TurnedResult r;
  ASSERT_TRUE(sendTurned(320, 240, &r));
  EXPECT_EQ(r.payloadType, 125);
  ASSERT_EQ(r.last.width, 240);
  ASSERT_EQ(r.last.height, 320);
  EXPECT_GT(meanLuma(r.last, 130, 10, 230, 150), 180);
  EXPECT_LT(meanLuma(r.last, 10, 10, 110, 150), 60);
}

// VP8 pictures reach a planes handler as they lie in the decoder (rows
// padded past an odd width) and, packed, the frame handler: the same pixels
// in both, each picture to both handlers. A session with only a planes
// handler still gets every picture, upright and whole.
TEST_F(VideoRealCodecTest, Vp8PicturesAsTheyLieMatchThePackedOnes) {
  video_codec_registry::clear();
  video_codec_registry::add(&codecs::vp8());
  for (bool packedToo : {true, false}) {
    SCOPED_TRACE(packedToo);
    std::mutex m;
    std::vector<VideoFrame> fromPlanes, packed;
    bool padded = false;
    VideoSession a, b;
    a.producerSetInt32("bps", 800);
    b.setPlanesHandler([&](const VideoPlanes& p) {
      VideoFrame copy;
      ASSERT_TRUE(p.packInto(&copy));
      std::lock_guard<std::mutex> lock(m);
      padded = padded || p.strides[0] > p.width;
      fromPlanes.push_back(std::move(copy));
    });
    if (packedToo)
      b.setFrameHandler([&](const VideoFrame& f) {
        std::lock_guard<std::mutex> lock(m);
        packed.push_back(f);
      });
    ASSERT_TRUE(connect(a, b));
    const VideoFrame picture = quadrant(161, 121);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(a.sendFrame(picture), 0);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(m);
      return fromPlanes.size() >= 4 && (!packedToo || packed.size() >= fromPlanes.size());
    }));
    a.stop();
    b.stop();
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(padded);  // libvpx's rows are longer than the picture's
    for (size_t i = 0; i < fromPlanes.size(); ++i) {
      ASSERT_EQ(fromPlanes[i].width, 161);
      ASSERT_EQ(fromPlanes[i].height, 121);
      EXPECT_GT(meanLuma(fromPlanes[i], 5, 5, 70, 50), 180) << i;
      EXPECT_LT(meanLuma(fromPlanes[i], 90, 70, 155, 115), 60) << i;
      if (!packedToo) continue;
      ASSERT_LT(i, packed.size());
      EXPECT_EQ(packed[i].data, fromPlanes[i].data) << i;
      EXPECT_EQ(packed[i].timestamp, fromPlanes[i].timestamp) << i;
    }
    if (packedToo) {
      EXPECT_EQ(packed.size(), fromPlanes.size());
    }
  }
}

}  // namespace

// A peer offering H.264 in both packetization modes (baresip does, mode 0
// first) gets pictures on its mode 1 type, and each answered type keeps the
// mode it was offered with.
TEST_F(VideoRealCodecTest, AnOfferInBothPacketizationModesIsAnsweredModeByMode) {
  struct Case {
    const char* offer;
    int sendPt;
  };
  const Case cases[] = {
      {"m=video 40000 RTP/AVP 96 97\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 "
       "packetization-mode=0;profile-level-id=42e01f\r\n"
       "a=rtpmap:97 H264/90000\r\na=fmtp:97 packetization-mode=1;profile-level-id=42e01f\r\n",
       97},
      {"m=video 40000 RTP/AVP 97 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 "
       "packetization-mode=0;profile-level-id=42e01f\r\n"
       "a=rtpmap:97 H264/90000\r\na=fmtp:97 packetization-mode=1;profile-level-id=42e01f\r\n",
       97},
      {"m=video 40000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 "
       "packetization-mode=0;profile-level-id=42e01f\r\n",
       96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer);
    auto offer = SdpMessage::parse(
        std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n") + c.offer);
    ASSERT_TRUE(offer);
    VideoSession session;
    ASSERT_EQ(session.setRemote(*offer, offer->media[0]), 0);
    EXPECT_EQ(session.sendPayloadType(), c.sendPt);
    SdpMedia answer = session.localMedia();
    ASSERT_FALSE(answer.formats.empty());
    EXPECT_EQ(answer.formats.front(), std::to_string(c.sendPt));
    for (const char* pt : {"96", "97"}) {
      auto fmtp = answer.fmtp(std::atoi(pt));
      if (!fmtp) continue;
      EXPECT_NE(fmtp->find(std::string("packetization-mode=") + (std::string(pt) == "96" ? "0" : "1")),
                std::string::npos)
          << *fmtp;
    }
  }
}

// A peer that answers our main-profile type with a baseline description and
// then sends on our baseline type (baresip does): we still decode it, since
// we offered that type for H.264 ourselves.
TEST_F(VideoRealCodecTest, PicturesOnAnOfferedTypeTheAnswerLeftOutAreDecoded) {
  video_codec_registry::add(&codecs::h264Main());
  auto wrap = [](SdpMedia m) {
    SdpMessage sdp;
    sdp.session = {{'v', "0"}, {'o', "- 1 1 IN IP4 127.0.0.1"}, {'s', "-"}, {'c', "IN IP4 127.0.0.1"}, {'t', "0 0"}};
    sdp.media.push_back(std::move(m));
    return sdp;
  };
  std::atomic<int> pictures{0};
  VideoSession a, b;
  a.setFrameHandler([&](const VideoFrame&) { pictures++; });
  SdpMedia offer = a.localMedia();
  ASSERT_EQ(offer.formats, (std::vector<std::string>{"104", "105"}));
  // b takes the offer's baseline type only, so it sends on 104.
  SdpMedia baseline = offer;
  baseline.formats = {"104"};
  SdpMessage toB = wrap(baseline);
  ASSERT_EQ(b.setRemote(toB, toB.media[0]), 0);
  ASSERT_EQ(b.sendPayloadType(), 104);
  // The answer a gets names 105 with a baseline profile.
  SdpMedia answer = b.localMedia();
  answer.formats = {"105"};
  answer.removeAttributes("rtpmap");
  answer.removeAttributes("fmtp");
  answer.addAttribute("rtpmap", "105 H264/90000");
  answer.addAttribute("fmtp", "105 packetization-mode=1;profile-level-id=42e01f");
  SdpMessage toA = wrap(answer);
  ASSERT_EQ(a.setRemote(toA, toA.media[0]), 0);
  EXPECT_EQ(a.sendPayloadType(), 105);
  ASSERT_EQ(a.start(), 0);
  ASSERT_EQ(b.start(), 0);
  VideoFrame picture = quadrant(320, 240);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(b.sendFrame(picture), 0);
  EXPECT_TRUE(waitFor([&] { return pictures >= 3; })) << pictures;
}
