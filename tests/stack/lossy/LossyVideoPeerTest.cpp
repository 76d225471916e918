// Video calls of our stack with baresip (its moving test pattern both ways)
// whose RTP and RTCP cross a link that loses, delays, reorders and
// duplicates packets: pictures keep being decoded on both sides after
// the losses (key-frame requests bring the streams back), and neither
// stream freezes for more than a couple of seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "stack-extensions/media/MediaSwitches.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/media/video/VideoSession.h"
#include "tests/stack/lossy/LossyNetwork.h"
#include "tests/support/WaitFor.h"

namespace lossytest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOwnWidth = 352, kOwnHeight = 288;
constexpr auto kWatch = std::chrono::seconds(6);
// The longest time a stream may show no new picture once it has started.
constexpr auto kLongestFreeze = std::chrono::milliseconds(2000);

// Colour bars moving with `n` over a gradient: every picture differs.
media::VideoFrame movingBars(int n) {
  media::VideoFrame f = media::VideoFrame::make(media::PixelFormat::kI420, kOwnWidth, kOwnHeight);
  uint8_t* y = f.plane(0);
  for (int r = 0; r < kOwnHeight; ++r) {
    for (int c = 0; c < kOwnWidth; ++c) {
      int bar = ((c + n * 4) / (kOwnWidth / 8)) % 8;
      y[r * kOwnWidth + c] = static_cast<uint8_t>(r < kOwnHeight * 2 / 3 ? 40 + bar * 25 : 16 + (c * 219) / kOwnWidth);
    }
  }
  int cw = (kOwnWidth + 1) / 2, ch = (kOwnHeight + 1) / 2;
  std::fill(f.plane(1), f.plane(1) + cw * ch, 110);
  std::fill(f.plane(2), f.plane(2) + cw * ch, 150);
  return f;
}

// The pictures baresip's display has shown of our stream ("/video_debug").
int peerPicturesShown(const stacktest::BaresipPeer& bob) {
  std::string stats = bob.query("/video_debug", 300);
  size_t at = stats.find("vidisp:");
  if (at == std::string::npos) return -1;
  size_t frames = stats.find("frames=", at);
  if (frames == std::string::npos) return -1;
  return std::atoi(stats.c_str() + frames + 7);
}

// The longest time between consecutive moments in `times`.
Clock::duration longestGap(const std::vector<Clock::time_point>& times) {
  Clock::duration gap{};
  for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
  return gap;
}

struct VideoCase {
  const char* label;
  int64_t codecs;           // PCMU and one video codec
  const char* peerModules;  // baresip's configuration for that codec
  testsupport::Impairment impairment;
  uint32_t seed;
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.label; }

class LossyVideoCall : public LossyNetworkTest, public ::testing::WithParamInterface<VideoCase> {
 protected:
  void SetUp() override {
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    if (!std::filesystem::exists("/usr/lib/baresip/modules/avcodec.so"))
      GTEST_SKIP() << "baresip's avcodec module is not installed";
  }
};

TEST_P(LossyVideoCall, PicturesKeepComingThroughLosses) {
  const VideoCase& c = GetParam();
  startNetwork(c.seed);
  ASSERT_TRUE(registerAlice()) << kamailio_->log();
  media::tdav_set_codecs(c.codecs);
  stacktest::BaresipOptions options;
  options.video = true;
  options.extraConfig = c.peerModules;
  ASSERT_TRUE(startBob(options));
  routeMediaThroughRelays({"audio", "video"}, c.seed + 1);
  testsupport::LossyRelay& videoRelay = *mediaRelays_["video"];
  videoRelay.setImpairment(c.impairment);

  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudioVideo("sip:bob@127.0.0.1"));
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, call.getId())) << bob_->log();
  MediaSessionMgr* mgr = call.getMediaMgr();
  ASSERT_NE(mgr, nullptr);
  media::VideoSession* video = mgr->videoSession();
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(testsupport::waitFor([&] { return video->started(); }, std::chrono::milliseconds(5000)));

  std::mutex mutex;
  std::vector<Clock::time_point> decoded;
  video->setFrameHandler([&](const media::VideoFrame&) {
    std::lock_guard<std::mutex> lock(mutex);
    decoded.push_back(Clock::now());
  });
  std::atomic<bool> stopCamera{false};
  std::thread camera([&] {
    for (int n = 0; !stopCamera; ++n) {
      video->sendFrame(movingBars(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(66));
    }
  });
  struct StopCamera {
    std::atomic<bool>& stop;
    std::thread& thread;
    media::VideoSession* video;
    ~StopCamera() {
      stop = true;
      if (thread.joinable()) thread.join();
      video->setFrameHandler(nullptr);
    }
  } stopper{stopCamera, camera, video};

  // Both streams start, then are watched for a while: baresip's count of
  // shown pictures is read twice a second.
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !decoded.empty();
      },
      std::chrono::milliseconds(10000)))
      << bob_->log();
  ASSERT_TRUE(testsupport::waitFor([&] { return peerPicturesShown(*bob_) > 0; }, std::chrono::milliseconds(10000),
                                   std::chrono::milliseconds(200)))
      << bob_->log();
  Clock::time_point watchStart = Clock::now();
  std::vector<Clock::time_point> peerMoved{watchStart};
  int peerShown = peerPicturesShown(*bob_);
  int peerAtStart = peerShown;
  while (Clock::now() - watchStart < kWatch) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int now = peerPicturesShown(*bob_);
    if (now > peerShown) {
      peerShown = now;
      peerMoved.push_back(Clock::now());
    }
  }
  peerMoved.push_back(Clock::now());
  std::vector<Clock::time_point> ours;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto t : decoded) {
      if (t >= watchStart) ours.push_back(t);
    }
  }
  ours.insert(ours.begin(), watchStart);
  ours.push_back(Clock::now());

  auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("%s: we decoded %zu pictures (longest gap %lld ms, %llu key frames asked), baresip showed %d "
              "(longest gap %lld ms); video relay dropped %llu up, %llu down, duplicated %llu\n",
              c.label, ours.size() - 2, static_cast<long long>(ms(longestGap(ours))),
              static_cast<unsigned long long>(video->keyFramesAsked()), peerShown - peerAtStart,
              static_cast<long long>(ms(longestGap(peerMoved))),
              static_cast<unsigned long long>(videoRelay.counts(RelayDirection::kUp).dropped),
              static_cast<unsigned long long>(videoRelay.counts(RelayDirection::kDown).dropped),
              static_cast<unsigned long long>(videoRelay.counts(RelayDirection::kUp).duplicated +
                                              videoRelay.counts(RelayDirection::kDown).duplicated));
  // baresip sends 15 pictures a second, we send 15.
  EXPECT_GT(ours.size() - 2, 30u);
  EXPECT_LT(longestGap(ours), kLongestFreeze);
  EXPECT_GT(peerShown - peerAtStart, 30);
  EXPECT_LT(longestGap(peerMoved), kLongestFreeze);
  // A stream of a picture or two a packet: a few losses in all (seeded, so
  // the first ones fall early in the call whatever the machine's load).
  EXPECT_GE(videoRelay.counts(RelayDirection::kUp).dropped + videoRelay.counts(RelayDirection::kDown).dropped, 3u)
      << "the link lost next to nothing: the test proves nothing";

  // Copies the link made of baresip's packets were recognised as such (or
  // as late, when their picture had already left).
  media::VideoJitterStats jitter = video->jitterStats();
  std::printf("%s: our video jitter buffer took %llu packets, %llu duplicates, %llu late\n", c.label,
              static_cast<unsigned long long>(jitter.packetsIn), static_cast<unsigned long long>(jitter.duplicates),
              static_cast<unsigned long long>(jitter.late));
  if (c.impairment.duplicate > 0) {
    EXPECT_GT(jitter.duplicates + jitter.late, 0u);
  }

  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call.getId())) << bob_->log();
}

testsupport::Impairment link(double loss, int delayMs, int jitterMs, double duplicate) {
  testsupport::Impairment i;
  i.loss = loss;
  i.delayMs = delayMs;
  i.jitterMs = jitterMs;
  i.duplicate = duplicate;
  return i;
}

INSTANTIATE_TEST_SUITE_P(
    Links, LossyVideoCall,
    ::testing::Values(VideoCase{"H264TwoPercentLoss", 0x40 | 0x100000, "", link(0.02, 10, 20, 0), 501},
                      VideoCase{"H264FivePercentLossReorderedDuplicated", 0x40 | 0x100000, "",
                                link(0.05, 10, 30, 0.08), 502},
                      VideoCase{"Vp8FivePercentLossReorderedDuplicated", 0x40 | 0x4000000, "module\tvp8.so\n",
                                link(0.05, 10, 30, 0.08), 503}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace lossytest
