// Video through the media session manager and the proxy plug-ins: what a
// video call of the binding layer gets.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/video/VideoLoopback.h"

using namespace media;
using namespace videotest;

namespace {

// Each test runs with the test codec as the sole registered video codec. The registry is
// process-wide, so the plug-ins found there are kept in saved_ and put back afterwards, whatever
// the test did to the registry.
class VideoCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = video_codec_registry::all();
    video_codec_registry::clear();
    video_codec_registry::add(&testPlugin());
    // The audio registry is topped up rather than replaced, so PCMU is there for the audio streams
    // whatever ran before.
    if (!codec_registry::contains(&codecs::pcmu())) codec_registry::add(&codecs::pcmu());
    counters().reset();
  }
  void TearDown() override {
    video_codec_registry::clear();
    for (auto* p : saved_) video_codec_registry::add(p);
  }
  std::vector<const VideoCodecPlugin*> saved_;
};

int countMedia(const SdpMessage& sdp, const char* kind) {
  int n = 0;
  for (const auto& m : sdp.media) n += m.media == kind;
  return n;
}

// The caller's offer applied by the callee and the callee's answer by the caller.
::testing::AssertionResult negotiate(MediaSessionMgr& caller, MediaSessionMgr& callee) {
  // The order matters: the callee has to take the offer before its local SDP is asked for, since
  // that SDP is to be the answer. Both descriptions cross as text, so writing and parsing SDP are
  // covered too. Each refusal gets its own message to show which step failed.
  auto offer = caller.getLocalSdp();
  if (!offer) return ::testing::AssertionFailure() << "no offer";
  if (callee.setRemoteSdp(offer->toString()) != 0) return ::testing::AssertionFailure() << "offer refused";
  auto answer = callee.getLocalSdp();
  if (!answer) return ::testing::AssertionFailure() << "no answer";
  if (caller.setRemoteSdp(answer->toString()) != 0) return ::testing::AssertionFailure() << "answer refused";
  return ::testing::AssertionSuccess();
}

TEST_F(VideoCallTest, VideoCallsOfferVideoAndAudioVideoCallsBoth) {
  struct Case {
    int type, audio, video;
  };
  // The type works as a bit mask: 1 is audio, 2 is video and 3 is both.
  for (Case c : {Case{1, 1, 0}, Case{2, 0, 1}, Case{3, 1, 1}}) {
    SCOPED_TRACE(c.type);
    MediaSessionMgr mgr("127.0.0.1", c.type);
    auto sdp = mgr.getLocalSdp();
    ASSERT_TRUE(sdp);
    EXPECT_EQ(countMedia(*sdp, "audio"), c.audio);
    EXPECT_EQ(countMedia(*sdp, "video"), c.video);
    EXPECT_EQ(mgr.videoSession() != nullptr, c.video == 1);
  }
  // Without any video codec an audio/video call offers audio alone.
  video_codec_registry::clear();
  // The manager is built after the registry was emptied, so it finds no video codec to offer.
  MediaSessionMgr mgr("127.0.0.1", 3);
  auto sdp = mgr.getLocalSdp();
  ASSERT_TRUE(sdp);
  EXPECT_EQ(countMedia(*sdp, "video"), 0);
  EXPECT_EQ(countMedia(*sdp, "audio"), 1);
}

TEST_F(VideoCallTest, TwoManagersCarryPicturesAndKeyFrameRequestsReachTheEncoder) {
  MediaSessionMgr caller("127.0.0.1", 3), callee("127.0.0.1", 3);
  ASSERT_TRUE(negotiate(caller, callee));
  ASSERT_EQ(caller.start(), 0);
  ASSERT_EQ(callee.start(), 0);
  ASSERT_TRUE(caller.videoSession() && callee.videoSession());
  std::atomic<int> pictures{0};
  // The handler is in place before the first picture is sent; a picture arriving earlier would go
  // uncounted and the wait for exactly 1 would time out.
  callee.videoSession()->setFrameHandler([&](const VideoFrame&) { pictures++; });
  caller.videoSession()->sendFrame(pattern(64, 48, 1));
  ASSERT_TRUE(waitFor([&] { return pictures == 1; }));
  // The dialog's INFO ends up here (CallMedia::forceKeyFrame).
  EXPECT_TRUE(caller.sessionSetInt32(2, "force_iframe", 1));
  // The first picture was already a key frame because the test codec's open() asks for one. The
  // count is still 1, so it covers the explicit request alone.
  EXPECT_EQ(caller.videoSession()->keyFramesForced(), 1u);
  EXPECT_TRUE(caller.producerSetInt32(2, "bps", 384));
  EXPECT_GE(caller.sessionGetInt32(2, "last_receive_time_duration"), 0);
  // Both sides stop while pictures, which the callee's handler holds by reference, is still in
  // scope.
  caller.stop();
  callee.stop();
}

TEST_F(VideoCallTest, AVideoStreamThePeerRefusesLeavesTheAudioRunning) {
  MediaSessionMgr caller("127.0.0.1", 3), callee("127.0.0.1", 1);
  // The answer lacks the video stream, as an audio-only peer gives it.
  ASSERT_TRUE(negotiate(caller, callee));
  // A refused video stream is no error for the call: start() still returns 0 and just the audio
  // session runs.
  EXPECT_EQ(caller.start(), 0);
  EXPECT_FALSE(caller.videoSession()->started());
  EXPECT_TRUE(caller.audioSession()->started());
  caller.stop();
}

// Keeps a copy of the last frame's bytes, so the test can look at them after consume() has
// returned. count goes up last, once the bytes and the size are stored, and the mutex guards those
// plain fields against the test's reads.
struct CountingConsumer : ProxyVideoConsumerCallback {
  int consume(const ProxyVideoFrame* frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    last.assign(static_cast<const uint8_t*>(frame->getBufferPtr()),
                static_cast<const uint8_t*>(frame->getBufferPtr()) + frame->getSize());
    width = frame->getFrameWidth();
    height = frame->getFrameHeight();
    count++;
    return 0;
  }
  std::mutex mutex;
  std::vector<uint8_t> last;
  unsigned width = 0, height = 0;
  std::atomic<int> count{0};
};

TEST_F(VideoCallTest, CameraFramesPushedToTheProducerReachTheConsumerInItsChroma) {
  ProxyVideoProducer::registerPlugin();
  ProxyVideoConsumer::registerPlugin();
  MediaSessionMgr caller("127.0.0.1", 2), callee("127.0.0.1", 2);
  ASSERT_TRUE(negotiate(caller, callee));
  // The second argument picks the direction: false finds the sending side's producer, true the
  // receiving side's consumer. static_cast checks nothing at run time, so the getType()
  // expectations below confirm that each plug-in is of the expected kind.
  auto* producer =
      const_cast<ProxyVideoProducer*>(static_cast<const ProxyVideoProducer*>(caller.findProxyPlugin(2, false)));
  auto* consumer =
      const_cast<ProxyVideoConsumer*>(static_cast<const ProxyVideoConsumer*>(callee.findProxyPlugin(2, true)));
  ASSERT_TRUE(producer && consumer);
  EXPECT_EQ(producer->getType(), twrap_proxy_plugin_video_producer);
  EXPECT_EQ(consumer->getType(), twrap_proxy_plugin_video_consumer);
  CountingConsumer sink;
  consumer->setCallback(&sink);
  consumer->setAutoResizeDisplay(true);
  ASSERT_TRUE(consumer->chroma() == tmedia_chroma_rgb32 || fromChroma(consumer->chroma(), nullptr));
  ASSERT_EQ(caller.start(), 0);
  ASSERT_EQ(callee.start(), 0);
  // An NV12 camera of 32 x 24, mid grey.
  producer->setChroma(tmedia_chroma_nv12);
  producer->setActualCameraOutputSize(32, 24);
  // NV12 at 32 x 24 takes 768 luma and 384 chroma bytes, 1152 in all. The push of 1151 bytes is
  // refused, so the sink must count one picture and not two.
  std::vector<uint8_t> nv12(tmedia_chroma_size(tmedia_chroma_nv12, 32, 24), 128);
  EXPECT_EQ(producer->push(nv12.data(), static_cast<unsigned>(nv12.size() - 1)), -1);  // wrong size refused
  EXPECT_EQ(producer->push(nv12.data(), static_cast<unsigned>(nv12.size())), 0);
  ASSERT_TRUE(waitFor([&] { return sink.count == 1; }));
  // The managers are still running and are destroyed after sink, so the consumer has to drop its
  // pointer to sink before the scope ends.
  consumer->setCallback(nullptr);
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.width, 32u);
  EXPECT_EQ(sink.height, 24u);
  // The frame arrives in the consumer's chroma, not the camera's NV12; with rgb32 that would be 32
  // * 24 * 4 = 3072 bytes.
  EXPECT_EQ(sink.last.size(), tmedia_chroma_size(consumer->chroma(), 32, 24));
}

}  // namespace
