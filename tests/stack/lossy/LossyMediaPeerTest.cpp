// Audio calls of our stack with baresip whose RTP (and RTCP) crosses a
// lossy, jittery link: the SIP relay points each side's SDP at the media
// relay, which loses, delays, reorders and duplicates the packets both
// ways. Audio keeps flowing both ways, our jitter buffer stays bounded,
// and both sides still hear each other's tone.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/audio/PcmStream.h"
#include "stack-extensions/media/MediaSwitches.h"
#include "stack/media/CallAudio.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/lossy/LossyNetwork.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "tests/stack/media/WavRecording.h"
#include "tests/support/WaitFor.h"

namespace lossytest {
namespace {

constexpr double kOurTone = 1000;
constexpr int kTheirTone = 400;  // on the peak search's 50 Hz grid

struct LinkCase {
  const char* label;
  testsupport::Impairment impairment;
  uint32_t seed;
  int64_t codecs;            // ours: one audio codec, so it is the one used
  const char* peerModule;    // baresip's codec module for it
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

// The middle of a call's audio (0.5 s to 3 s) carries `hz`.
void expectTone(const std::vector<int16_t>& pcm, int rate, double hz, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_GT(rate, 0);
  ASSERT_GT(pcm.size(), static_cast<size_t>(rate) * 3);
  std::vector<int16_t> middle(pcm.begin() + rate / 2, pcm.begin() + rate * 3);
  // The peak search is costly at 48 kHz: half a second will do.
  std::vector<int16_t> part(middle.begin(), middle.begin() + rate / 2);
  EXPECT_NEAR(media::test::peakFrequency(part, rate), hz, 50);
  double share = media::test::toneBlockShare(middle, hz, rate, 15, static_cast<size_t>(rate / 10));
  std::printf("%s: %.0f Hz tone in %.0f%% of 100 ms stretches\n", what, hz, share * 100);
  EXPECT_GE(share, 0.4);
}

class LossyAudioCall : public LossyNetworkTest, public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  }
  void TearDown() override {
    LossyNetworkTest::TearDown();
    media::setCallAudioProvider(nullptr);
  }
};

TEST_P(LossyAudioCall, AudioKeepsFlowingBothWays) {
  const LinkCase& c = GetParam();
  startNetwork(c.seed);
  ASSERT_TRUE(registerAlice()) << kamailio_->log();
  media::tdav_set_codecs(c.codecs);
  stacktest::BaresipOptions options;
  options.toneHz = kTheirTone;
  options.record = true;
  options.extraConfig = std::string("module\t") + c.peerModule + "\n";
  ASSERT_TRUE(startBob(options));
  routeMediaThroughRelays({"audio"}, c.seed + 1);
  testsupport::LossyRelay& mediaRelay = *mediaRelays_["audio"];
  mediaRelay.setImpairment(c.impairment);
  std::mutex playedMutex;
  std::shared_ptr<platform::audio::MemorySink> played;
  media::setCallAudioProvider([&](int rate) {
    std::lock_guard<std::mutex> lock(playedMutex);
    played = std::make_shared<platform::audio::MemorySink>(rate);
    return media::CallAudioEnds{std::make_shared<media::test::SineSource>(kOurTone, rate), played};
  });

  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, call.getId())) << bob_->log();
  MediaSessionMgr* mgr = call.getMediaMgr();
  ASSERT_NE(mgr, nullptr);
  media::AudioSession* audio = mgr->audioSession();
  ASSERT_NE(audio, nullptr);

  // Four stretches of a second each: packets keep arriving in every one,
  // and our jitter buffer does not fill up. What waits in it is counted
  // from what went in and came out: the duplicates the link made and the
  // packets it discards as late (their frames were concealed beyond the
  // ones lost on the link) came out too. A busy machine may stall
  // the playout for a moment and let packets pile up, but it catches up:
  // in each second the buffer is down to a few frames at some point,
  // where one that grew with the jitter would hold ever more.
  ASSERT_TRUE(testsupport::waitFor([&] { return audio->rtpStats().packetsReceived > 10; },
                                   std::chrono::milliseconds(10000)))
      << bob_->log();
  int64_t mostWaiting = 0;  // the largest of the seconds' lowest
  for (int second = 0; second < 4; ++second) {
    uint32_t before = audio->rtpStats().packetsReceived;
    uint32_t sentBefore = audio->rtpStats().packetsSent;
    int64_t leastWaiting = INT64_MAX;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
      media::JitterStats j = audio->jitterStats();
      int64_t lost = audio->rtpStats().cumulativeLost;
      int64_t late = std::max<int64_t>(0, static_cast<int64_t>(j.framesConcealed) - lost);
      int64_t copies = static_cast<int64_t>(mediaRelay.counts(RelayDirection::kDown).duplicated);
      int64_t waiting = static_cast<int64_t>(j.packetsPut) - copies - late -
                        static_cast<int64_t>(j.packetsDropped + j.framesDecoded);
      leastWaiting = std::min(leastWaiting, waiting);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mostWaiting = std::max(mostWaiting, leastWaiting);
    EXPECT_GT(audio->rtpStats().packetsReceived - before, 20u) << "second " << second;
    EXPECT_GT(audio->rtpStats().packetsSent - sentBefore, 30u) << "second " << second;
  }
  // 20 ms frames: 10 are 200 ms, several times the link's jitter.
  EXPECT_LT(mostWaiting, 10);
  media::RtpStats rx = audio->rtpStats();
  EXPECT_GT(rx.cumulativeLost, 0) << "the link lost nothing: the test proves nothing";
  media::JitterStats j = audio->jitterStats();
  EXPECT_GT(j.framesConcealed, 0u);
  std::printf("received %u lost %d jitter %u; buffer put %llu dropped %llu decoded %llu concealed %llu, most waiting %lld\n",
              rx.packetsReceived, rx.cumulativeLost, rx.jitter, static_cast<unsigned long long>(j.packetsPut),
              static_cast<unsigned long long>(j.packetsDropped), static_cast<unsigned long long>(j.framesDecoded),
              static_cast<unsigned long long>(j.framesConcealed), static_cast<long long>(mostWaiting));

  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call.getId())) << bob_->log();
  ASSERT_TRUE(bob_->waitForText("session closed", 10000)) << bob_->log();
  auto up = mediaRelay.counts(RelayDirection::kUp);
  auto down = mediaRelay.counts(RelayDirection::kDown);
  EXPECT_GT(up.dropped, 0u);
  EXPECT_GT(down.dropped, 0u);
  if (c.impairment.duplicate > 0) {
    EXPECT_GT(up.duplicated + down.duplicated, 0u);
  }

  // Each side heard the other's tone through the middle of the call. A
  // 100 ms stretch with a concealed frame in it may miss the mark, so with
  // a tenth of the frames lost about half the stretches stay clean.
  std::vector<std::filesystem::path> files;
  ASSERT_TRUE(
      testsupport::waitFor([&] { return !(files = bob_->records("dec")).empty(); }, std::chrono::milliseconds(5000)))
      << bob_->log();
  int theirRate = 0;
  std::vector<int16_t> theirs = media::test::readRecording(files.front(), &theirRate);
  expectTone(theirs, theirRate, kOurTone, "baresip heard");
  std::lock_guard<std::mutex> lock(playedMutex);
  ASSERT_TRUE(played);
  expectTone(played->samples(), played->sampleRate(), kTheirTone, "we heard");
}

testsupport::Impairment link(double loss, int delayMs, int jitterMs, double duplicate, double burstChance = 0,
                             int burstLength = 0) {
  testsupport::Impairment i;
  i.loss = loss;
  i.delayMs = delayMs;
  i.jitterMs = jitterMs;
  i.duplicate = duplicate;
  i.burstChance = burstChance;
  i.burstLength = burstLength;
  return i;
}

INSTANTIATE_TEST_SUITE_P(
    Links, LossyAudioCall,
    ::testing::Values(LinkCase{"PcmuFivePercentLossJitter30", link(0.05, 30, 30, 0), 101, 0x40, "g711.so"},
                      LinkCase{"PcmuTenPercentLossJitter60", link(0.10, 30, 60, 0), 202, 0x40, "g711.so"},
                      LinkCase{"PcmuBurstsAndDuplicates", link(0.03, 20, 40, 0.05, 0.01, 5), 303, 0x40, "g711.so"},
                      LinkCase{"OpusTenPercentLossJitter60", link(0.10, 30, 60, 0.02), 404, 0x800, "opus.so"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace lossytest
