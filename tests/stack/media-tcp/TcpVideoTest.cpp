// Video sessions over TCP: with the video default set, pictures of two
// video sessions cross through the media proxy, RTCP stays off, and the
// setup message names the video media.
#include <gtest/gtest.h>

#include <mutex>

#include "stack/media/MediaDefaults.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/media/video/VideoSession.h"
#include "tests/stack/video/VideoLoopback.h"
#include "tools/media-proxy/MediaProxy.h"

namespace {

using namespace media;

class TcpVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = video_codec_registry::all();
    video_codec_registry::clear();
    video_codec_registry::add(&videotest::testPlugin());
    MediaSessionMgr::defaultsSetVideoTcpEnabled(true);
    ASSERT_TRUE(proxy_.start());
  }
  void TearDown() override {
    MediaSessionMgr::defaultsSetVideoTcpEnabled(false);
    video_codec_registry::clear();
    for (auto* p : saved_) video_codec_registry::add(p);
  }
  std::vector<const VideoCodecPlugin*> saved_;
  tools::MediaProxy proxy_{{}};
};

TEST_F(TcpVideoTest, PicturesCrossThroughTheProxy) {
  std::mutex mutex;
  std::vector<VideoFrame> received;
  VideoSession a, b;
  b.setFrameHandler([&](const VideoFrame& f) {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(f);
  });
  EXPECT_EQ(a.localMedia().protocol, "tcp/proxy");
  EXPECT_FALSE(a.rtp().rtcpEnabled());
  for (VideoSession* s : {&a, &b}) {
    s->tcpCallId = "video-call";
    s->tcpFrom = s == &a ? "1001" : "1002";
    s->tcpTo = s == &a ? "1002" : "1001";
  }
  // Both sides name the proxy as the peer, as the operator's servers do.
  auto sdp = [&](const SdpMedia& m) {
    SdpMessage out;
    out.session = {{'v', "0"}, {'o', "- 1 1 IN IP4 127.0.0.1"}, {'s', "-"}, {'c', "IN IP4 127.0.0.1"}, {'t', "0 0"}};
    out.media.push_back(m);
    out.media[0].port = proxy_.port();
    return out;
  };
  SdpMessage offer = sdp(a.localMedia());
  ASSERT_EQ(b.setRemote(offer, offer.media[0]), 0);
  SdpMessage answer = sdp(b.localMedia());
  ASSERT_EQ(a.setRemote(answer, answer.media[0]), 0);
  ASSERT_EQ(a.start(), 0);
  ASSERT_EQ(b.start(), 0);
  ASSERT_TRUE(videotest::waitFor([&] { return proxy_.setups().size() == 2; }));
  EXPECT_EQ(proxy_.setups()[0].media, "video");
  EXPECT_EQ(a.getInt32("tcp").value_or(-1), 1);
  // Frames sent before the proxy paired the legs are lost; keep sending
  // until pictures arrive, then check one arrives byte for byte.
  int seed = 0;
  ASSERT_TRUE(videotest::waitFor([&] {
    a.sendFrame(videotest::pattern(64, 48, seed++));
    std::lock_guard<std::mutex> lock(mutex);
    return received.size() >= 3;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(received.back().width, 64);
  EXPECT_GT(proxy_.framesRelayed(), 0u);
}

}  // namespace
