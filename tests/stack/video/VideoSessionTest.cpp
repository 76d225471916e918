#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "stack/media/video/RtcpFeedback.h"
#include "stack/media/video/VideoSession.h"
#include "tests/stack/video/VideoLoopback.h"

using namespace media;
using namespace videotest;

namespace {

class VideoSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = video_codec_registry::all();
    video_codec_registry::clear();
    video_codec_registry::add(&testPlugin());
    counters().reset();
  }
  void TearDown() override {
    video_codec_registry::clear();
    for (auto* p : saved_) video_codec_registry::add(p);
  }
  // Collects B's decoded pictures.
  void collect(VideoSession& b) {
    b.setFrameHandler([this](const VideoFrame& f) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(f);
    });
  }
  size_t receivedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  std::vector<const VideoCodecPlugin*> saved_;
  std::mutex mutex_;
  std::vector<VideoFrame> received_;
};

// A virtual clock the sessions' 500 ms rules read.
struct VirtualClock {
  std::atomic<int64_t> ms{100000};
  VideoSession::Clock fn() {
    return [this] { return ms.load(); };
  }
};

TEST_F(VideoSessionTest, FramesCrossBothWaysByteForByte) {
  std::atomic<int> atA{0};
  VideoSession a, b;
  collect(b);
  a.setFrameHandler([&](const VideoFrame&) { atA++; });
  ASSERT_TRUE(connect(a, b));
  EXPECT_EQ(a.sendPayloadType(), 99);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(a.sendFrame(pattern(64, 48, i)), 0);
  ASSERT_TRUE(waitFor([&] { return receivedCount() == 10; }));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(received_[static_cast<size_t>(i)].data, pattern(64, 48, i).data) << i;
      if (i) {
        EXPECT_EQ(received_[static_cast<size_t>(i)].timestamp - received_[static_cast<size_t>(i) - 1].timestamp, 3000u);
      }
    }
  }
  for (int i = 0; i < 3; ++i) b.sendFrame(pattern(32, 16, i));
  ASSERT_TRUE(waitFor([&] { return atA == 3; }));
  EXPECT_EQ(counters().keyFramesEncoded, 2);  // the first picture of each side
  EXPECT_EQ(b.keyFramesAsked(), 0u);
  EXPECT_GE(b.getInt32("last_receive_seq").value_or(-1), 0);
}

TEST_F(VideoSessionTest, PicturesTheEncoderLeavesOutStillMoveTheRtpClock) {
  VideoSession a, b;
  collect(b);
  ASSERT_TRUE(connect(a, b));
  ASSERT_EQ(a.sendFrame(pattern(64, 48, 0)), 0);
  counters().skipNext = 2;
  for (int i = 1; i < 4; ++i) ASSERT_EQ(a.sendFrame(pattern(64, 48, i)), 0);
  ASSERT_TRUE(waitFor([&] { return receivedCount() == 2; }));
  std::lock_guard<std::mutex> lock(mutex_);
  // Picture 3 was taken three picture times after picture 0.
  EXPECT_EQ(received_[1].data, pattern(64, 48, 3).data);
  EXPECT_EQ(received_[1].timestamp - received_[0].timestamp, 9000u);
}

TEST_F(VideoSessionTest, RawPicturesAreConvertedAndTurnedForCodecsThatDoNotSignalRotation) {
  VideoSession a, b;
  collect(b);
  ASSERT_TRUE(connect(a, b));
  VideoFrame bgra = VideoFrame::make(PixelFormat::kBGRA, 6, 4);
  for (size_t i = 0; i < bgra.data.size(); i += 4)
    bgra.data[i] = 200, bgra.data[i + 1] = 40, bgra.data[i + 2] = 10, bgra.data[i + 3] = 255;
  ASSERT_EQ(a.sendFrame(bgra, 90), 0);
  ASSERT_TRUE(waitFor([&] { return receivedCount() == 1; }));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(received_[0].width, 4);
  EXPECT_EQ(received_[0].height, 6);
  EXPECT_EQ(counters().lastRotationSet, 90);
}

TEST_F(VideoSessionTest, PictureFastUpdateFromTheReceiverMakesTheNextPictureAKeyFrame) {
  VirtualClock clock;
  std::atomic<int> infos{0}, sends{0};
  std::string body;
  VideoSession a, b;
  a.setClock(clock.fn());
  collect(b);
  // B's key-frame request travels as the dialog's INFO would, to A's
  // "force_iframe".
  b.setInfoCallback([&](const char* message, int length) {
    body.assign(message, static_cast<size_t>(length));
    a.setInt32("force_iframe", 1);
    infos++;
    return 0;
  });
  // The first picture's packets never leave A: B joins a stream mid-way.
  a.rtp().setSendFilter([&](std::vector<uint8_t> d) {
    std::vector<std::vector<uint8_t>> out;
    if (++sends > 6) out.push_back(std::move(d));
    return out;
  });
  ASSERT_TRUE(connect(a, b));
  a.sendFrame(pattern(64, 48, 0));  // key frame, lost
  clock.ms += 600;
  a.sendFrame(pattern(64, 48, 1));  // a P picture with nothing before it
  ASSERT_TRUE(waitFor([&] { return infos == 1; }));
  EXPECT_EQ(body, kPictureFastUpdateBody);
  EXPECT_EQ(a.keyFramesForced(), 1u);
  int keysBefore = counters().keyFramesEncoded;
  a.sendFrame(pattern(64, 48, 2));
  EXPECT_EQ(counters().keyFramesEncoded, keysBefore + 1);
  ASSERT_TRUE(waitFor([&] { return receivedCount() == 1; }));
  EXPECT_EQ(counters().keyFramesDecoded, 1);
  // Within 500 ms of the last one a request is dropped; after, it acts.
  clock.ms += 300;
  a.setInt32("force_iframe", 1);
  EXPECT_EQ(a.keyFramesForced(), 1u);
  clock.ms += 201;
  a.setInt32("force_iframe", 0);  // zero is no request
  EXPECT_EQ(a.keyFramesForced(), 1u);
  a.setInt32("force_iframe", 1);
  EXPECT_EQ(a.keyFramesForced(), 2u);
}

TEST_F(VideoSessionTest, KeyFrameRequestsOverRtcpFollowThePliPairAndSpacingRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, int>> requests;  // kind ('P' PLI, 'F' FIR), ms after the previous one
    int keyFrames;
  };
  const Case cases[] = {
      {"single PLI", {{'P', 0}}, 0},
      {"two PLIs 300 ms apart", {{'P', 0}, {'P', 300}}, 1},
      {"two PLIs 600 ms apart", {{'P', 0}, {'P', 600}}, 0},
      {"three PLIs 300 ms apart", {{'P', 0}, {'P', 300}, {'P', 300}}, 1},
      {"two FIRs 300 ms apart", {{'F', 0}, {'F', 300}}, 1},
      {"two FIRs 600 ms apart", {{'F', 0}, {'F', 600}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    counters().reset();
    VirtualClock clock;
    VideoSession a, b;
    a.setClock(clock.fn());
    ASSERT_TRUE(connect(a, b));
    a.sendFrame(pattern(16, 16, 0));  // B learns A's SSRC
    ASSERT_TRUE(waitFor([&] { return b.rtp().remoteSsrc() == a.rtp().ssrc(); }));
    uint64_t fed = 0;
    for (auto [kind, after] : c.requests) {
      clock.ms += after;
      ASSERT_GT(kind == 'P' ? b.sendPli() : b.sendFir(), 0);
      ++fed;
      ASSERT_TRUE(waitFor([&] { return a.feedbackReceived() == fed; }));
    }
    EXPECT_EQ(a.keyFramesForced(), static_cast<uint64_t>(c.keyFrames));
    // The request reaches the encoder: the next picture is a key frame.
    int before = counters().keyFramesEncoded;
    a.sendFrame(pattern(16, 16, 1));
    EXPECT_EQ(counters().keyFramesEncoded - before, c.keyFrames ? 1 : 0);
  }
}

TEST_F(VideoSessionTest, NackResendsTheKeptPacketByteForByte) {
  std::mutex m;
  std::vector<std::vector<uint8_t>> wire;
  VideoSession a, b;
  a.rtp().setSendFilter([&](std::vector<uint8_t> d) {
    std::lock_guard<std::mutex> lock(m);
    wire.push_back(d);
    return std::vector<std::vector<uint8_t>>{std::move(d)};
  });
  ASSERT_TRUE(connect(a, b));
  a.sendFrame(pattern(64, 48, 0));  // 6 packets
  ASSERT_EQ(a.historySize(), 6u);
  auto third = [&] {
    std::lock_guard<std::mutex> lock(m);
    return wire[2];
  }();
  auto parsed = RtpPacket::parse(third.data(), third.size());
  ASSERT_TRUE(parsed);
  ASSERT_GT(b.sendNack({parsed->header.sequence}), 0);
  ASSERT_TRUE(waitFor([&] { return a.packetsResent() == 1; }));
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(wire.size(), 7u);
  EXPECT_EQ(wire.back(), third);
  EXPECT_EQ(a.keyFramesForced(), 0u);
}

// A NACK that lists kept packets many times (one datagram can repeat an
// item hundreds of times, each item sixteen more numbers) resends each of
// them once: what a NACK brings out is bounded by what is kept.
TEST_F(VideoSessionTest, ANackRepeatingItsNumbersResendsEachPacketOnce) {
  VideoSession a, b;
  ASSERT_TRUE(connect(a, b));
  std::atomic<uint16_t> first{0};
  std::atomic<int> seen{0};
  a.rtp().setSendFilter([&](std::vector<uint8_t> d) {
    if (seen++ == 0) first = RtpPacket::parse(d.data(), d.size())->header.sequence;
    return std::vector<std::vector<uint8_t>>{std::move(d)};
  });
  a.sendFrame(pattern(64, 48, 0));  // 6 packets
  ASSERT_EQ(a.historySize(), 6u);
  RtcpPacket nack = makeNack(b.rtp().ssrc(), a.rtp().ssrc(), {first, static_cast<uint16_t>(first + 1)});
  const std::vector<uint8_t> item = nack.data;
  for (int i = 0; i < 300; ++i) nack.data.insert(nack.data.end(), item.begin(), item.end());
  ASSERT_GT(b.rtp().sendRtcp({nack}), 0);
  ASSERT_TRUE(waitFor([&] { return a.feedbackReceived() >= 1; }));
  EXPECT_EQ(a.packetsResent(), 2u);
  EXPECT_EQ(seen.load(), 8);
}

TEST_F(VideoSessionTest, NackOfADroppedPacketGrowsTheHistoryAndForcesAKeyFrame) {
  std::vector<uint16_t> seqs;
  std::mutex m;
  VideoSession a, b;
  ASSERT_TRUE(connect(a, b));
  a.rtp().setSendFilter([&](std::vector<uint8_t> d) {
    std::lock_guard<std::mutex> lock(m);
    seqs.push_back(static_cast<uint16_t>(d[2] << 8 | d[3]));
    return std::vector<std::vector<uint8_t>>{std::move(d)};
  });
  for (int i = 0; i < 6; ++i) a.sendFrame(pattern(64, 48, i));  // 36 packets
  EXPECT_EQ(a.historySize(), 21u);                              // capacity + 1
  EXPECT_EQ(a.historyCapacity(), 20u);
  uint16_t oldestKept, tooOld;
  {
    std::lock_guard<std::mutex> lock(m);
    oldestKept = seqs[seqs.size() - 21];
    tooOld = static_cast<uint16_t>(oldestKept - 5);
  }
  int keysBefore = counters().keyFramesEncoded;
  ASSERT_GT(b.sendNack({tooOld}), 0);
  ASSERT_TRUE(waitFor([&] { return a.feedbackReceived() == 1; }));
  EXPECT_EQ(a.historyCapacity(), 25u);
  EXPECT_EQ(a.historySize(), 0u);
  EXPECT_EQ(a.keyFramesForced(), 1u);
  a.sendFrame(pattern(64, 48, 9));
  EXPECT_EQ(counters().keyFramesEncoded, keysBefore + 1);
  // A number newer than anything sent is simply not found.
  ASSERT_GT(b.sendNack({static_cast<uint16_t>(oldestKept + 1000)}), 0);
  ASSERT_TRUE(waitFor([&] { return a.feedbackReceived() == 2; }));
  EXPECT_EQ(a.packetsResent(), 0u);
  EXPECT_EQ(a.historyCapacity(), 25u);
}

TEST_F(VideoSessionTest, ALostPacketIsNackedAndRecoveredWithoutAKeyFrame) {
  std::atomic<int> rtpSeen{0};
  UdpRelay relay;
  relay.dropAtoB = [&](const uint8_t*, size_t) { return ++rtpSeen == 10; };  // one packet of the second picture
  // B's clock stands still: its jitter buffer waits for the resent packet
  // however long a loaded machine takes to carry the NACK and the answer,
  // instead of giving the picture up after its real-time wait.
  VirtualClock clockB;
  VideoSession a, b;
  b.setClock(clockB.fn());
  collect(b);
  ASSERT_TRUE(connect(a, b, &relay));
  for (int i = 0; i < 4; ++i) a.sendFrame(pattern(64, 48, i));
  ASSERT_TRUE(waitFor([&] { return receivedCount() == 4; }));
  EXPECT_EQ(relay.dropped, 1);
  // A counts the resend after its write returns: B may hold the picture first.
  EXPECT_TRUE(waitFor([&] { return a.packetsResent() == 1u; }));
  EXPECT_EQ(a.packetsResent(), 1u);
  EXPECT_EQ(b.keyFramesAsked(), 0u);
  EXPECT_EQ(b.jitterStats().incompleteFramesOut, 0u);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(received_[1].data, pattern(64, 48, 1).data);
}

// The kept packets share their buffers with the sending path once the
// history has gone round: a resend must still carry the packet's own bytes.
TEST_F(VideoSessionTest, APacketLostLongAfterTheHistoryWentRoundIsResentIntact) {
  struct Case {
    int pictures;
    int dropPacket;  // counted from 1 over the call
  } const cases[] = {{3, 8}, {30, 170}};
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.clear();
    }
    std::atomic<int> rtpSeen{0};
    UdpRelay relay;
    relay.dropAtoB = [&](const uint8_t*, size_t) { return ++rtpSeen == c.dropPacket; };
    VirtualClock clockB;
    VideoSession a, b;
    b.setClock(clockB.fn());
    collect(b);
    ASSERT_TRUE(connect(a, b, &relay));
    // One picture at a time: a burst could overflow the relay's socket and
    // lose more than the one packet.
    for (int i = 0; i < c.pictures; ++i) {
      a.sendFrame(pattern(64, 48, i));
      ASSERT_TRUE(waitFor([&] { return receivedCount() == static_cast<size_t>(i + 1); })) << c.pictures << " " << i;
    }
    EXPECT_EQ(relay.dropped, 1);
    EXPECT_TRUE(waitFor([&] { return a.packetsResent() == 1u; }));
    EXPECT_EQ(b.jitterStats().incompleteFramesOut, 0u);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < c.pictures; ++i)
      EXPECT_EQ(received_[static_cast<size_t>(i)].data, pattern(64, 48, i).data) << c.pictures << " " << i;
  }
}

// On a short round trip a NACK can reach the sender while it is still
// sending the rest of the lost packet's picture: the packet must be resent
// all the same (nothing else would bring it back: the receiver NACKs once).
TEST_F(VideoSessionTest, ANackThatOvertakesTheRestOfItsPictureIsStillAnswered) {
  constexpr int kPictures = 12;
  std::mutex m;
  std::set<uint16_t> toLose;  // the second packet of each picture, lost once
  std::set<uint16_t> sent;    // a number seen again is a resend
  int inPicture = 0;
  UdpRelay relay;
  relay.dropAtoB = [&](const uint8_t* d, size_t) {
    std::lock_guard<std::mutex> lock(m);
    return toLose.erase(static_cast<uint16_t>(d[2] << 8 | d[3])) == 1;
  };
  VirtualClock clockB;  // the picture waits for its resent packet however long that takes
  VideoSession a, b;
  b.setClock(clockB.fn());
  collect(b);
  // Each picture is 13 packets, one send batch. A NACK for its second
  // packet leaves B as the third one is handed to the network; B sends its
  // own when it sees the gap.
  a.rtp().setSendFilter([&](std::vector<uint8_t> d) {
    const uint16_t seq = static_cast<uint16_t>(d[2] << 8 | d[3]);
    std::lock_guard<std::mutex> lock(m);
    if (!sent.insert(seq).second) return std::vector<std::vector<uint8_t>>{std::move(d)};
    const int k = ++inPicture;
    if (d[1] & 0x80) inPicture = 0;
    if (k == 2) toLose.insert(seq);
    if (k == 3) b.sendNack({static_cast<uint16_t>(seq - 1)});
    return std::vector<std::vector<uint8_t>>{std::move(d)};
  });
  ASSERT_TRUE(connect(a, b, &relay));
  for (int i = 0; i < kPictures; ++i) {
    a.sendFrame(pattern(96, 80, i));
    ASSERT_TRUE(waitFor([&] { return receivedCount() == static_cast<size_t>(i + 1); })) << i;
    // Both NACKs are handled before the next picture pushes the packet
    // out of the history.
    ASSERT_TRUE(waitFor([&] { return a.feedbackReceived() == static_cast<uint64_t>(2 * (i + 1)); })) << i;
  }
  EXPECT_EQ(relay.dropped, kPictures);
  EXPECT_EQ(a.packetsResent(), static_cast<uint64_t>(2 * kPictures));
  EXPECT_EQ(a.keyFramesForced(), 0u);
  EXPECT_EQ(b.keyFramesAsked(), 0u);
  EXPECT_EQ(b.jitterStats().incompleteFramesOut, 0u);
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kPictures; ++i)
    EXPECT_EQ(received_[static_cast<size_t>(i)].data, pattern(96, 80, i).data) << i;
}

TEST_F(VideoSessionTest, ReorderedPacketsAcrossAndWithinPicturesStillMakeWholePictures) {
  std::atomic<int> n{0};
  UdpRelay relay;
  // Every fifth packet swaps places with the one after it: some swaps stay
  // inside a picture, some move a picture's last packet behind the next
  // picture's first.
  relay.holdAtoB = [&](const uint8_t*, size_t) { return ++n % 5 == 0; };
  // B's clock stands still: a held packet is waited for even when a loaded
  // machine delays the relay past the jitter buffer's real-time wait.
  VirtualClock clockB;
  VideoSession a, b;
  b.setClock(clockB.fn());
  collect(b);
  ASSERT_TRUE(connect(a, b, &relay));
  for (int i = 0; i < 12; ++i) a.sendFrame(pattern(64, 48, i));
  ASSERT_TRUE(waitFor([&] { return receivedCount() == 12; }));
  EXPECT_GE(relay.reordered, 10);
  EXPECT_EQ(b.keyFramesAsked(), 0u);
  EXPECT_EQ(b.jitterStats().incompleteFramesOut, 0u);
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(received_[static_cast<size_t>(i)].data, pattern(64, 48, i).data) << i;
}

TEST_F(VideoSessionTest, ReportedLossStepsTheQuantiserDownAndCleanReportsBringItBack) {
  VideoSession a, b;
  b.setInt32("rtcp-interval", 600000);  // only the reports the test sends
  ASSERT_TRUE(connect(a, b));
  int sent = 0;
  auto report = [&](uint8_t fraction) {
    RtcpPacket rr;
    rr.type = kRtcpRR;
    rr.ssrc = b.rtp().ssrc();
    RtcpReportBlock block;
    block.ssrc = a.rtp().ssrc();
    block.fractionLost = fraction;
    rr.reports.push_back(block);
    ASSERT_GT(b.rtp().sendRtcp({rr}), 0);
    ++sent;
    ASSERT_TRUE(waitFor([&] { return a.rtp().stats().rrReceived == static_cast<uint32_t>(sent); }));
  };
  // Each row: the fraction of one report, the step after it, the quantiser.
  struct Row {
    uint8_t fraction;
    int step, qp;
  };
  const Row rows[] = {
      {0, 0, 1},                           // clean
      {30, 1, 2},                          // worse: down at once
      {30, 1, 2},                          // worse than level 0: countdown 2 -> 1
      {30, 1, 2},                          // not worse than level 1: upgrade countdown
      {70, 1, 2}, {70, 2, 3},              // 64+ is always worse: the countdown runs out
      {70, 2, 3}, {70, 2, 3}, {70, 3, 4},  // then every third
      {0, 3, 4},  {0, 3, 4},  {0, 3, 4},  {0, 3, 4}, {0, 3, 4}, {0, 3, 4}, {0, 2, 3},  // seven clean: one up
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(i);
    report(rows[i].fraction);
    // A report is counted before the session acts on it, on the RTCP thread.
    waitFor([&] { return a.bandwidthStep() == rows[i].step && counters().qp == rows[i].qp; },
            std::chrono::seconds(1));
    EXPECT_EQ(a.bandwidthStep(), rows[i].step);
    EXPECT_EQ(counters().qp, rows[i].qp);
  }
}

TEST_F(VideoSessionTest, TheStepStopsAtEightButTheCountdownsStillReset) {
  VideoSession a, b;
  b.setInt32("rtcp-interval", 600000);
  ASSERT_TRUE(connect(a, b));
  int sent = 0;
  for (int i = 0; i < 3 * 8 + 3; ++i) {
    RtcpPacket rr;
    rr.type = kRtcpRR;
    rr.ssrc = b.rtp().ssrc();
    rr.reports.push_back({a.rtp().ssrc(), 255, 0, 0, 0, 0, 0});
    ASSERT_GT(b.rtp().sendRtcp({rr}), 0);
    ++sent;
    ASSERT_TRUE(waitFor([&] { return a.rtp().stats().rrReceived == static_cast<uint32_t>(sent); }));
  }
  waitFor([&] { return a.bandwidthStep() == 8 && counters().qp == 9; }, std::chrono::seconds(1));
  EXPECT_EQ(a.bandwidthStep(), 8);
  EXPECT_EQ(counters().qp, 9);
}

TEST_F(VideoSessionTest, RealLossReachesTheSenderAsAQuantiserStep) {
  std::atomic<int> n{0};
  UdpRelay relay;
  relay.dropAtoB = [&](const uint8_t*, size_t) { return ++n % 3 == 0; };
  VideoSession a, b;
  b.setInt32("rtcp-interval", 200);
  ASSERT_TRUE(connect(a, b, &relay));
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (int i = 0; !stop && i < 2000; ++i) {
      a.sendFrame(pattern(64, 48, i));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  bool stepped = waitFor([&] { return a.bandwidthStep() > 0; }, std::chrono::seconds(15));
  stop = true;
  feeder.join();
  EXPECT_TRUE(stepped);
  EXPECT_GT(counters().qp, 1);
}

TEST_F(VideoSessionTest, AFailedSendIsATransportErrorAndIsNotKept) {
  std::vector<std::string> responses;
  VideoSession a, b;
  a.setResponseCallback([&](MediaSession*, const char* name, const char*, int) {
    responses.push_back(name);
    return 0;
  });
  a.rtp().setSendFilter([](std::vector<uint8_t>) { return std::vector<std::vector<uint8_t>>{}; });
  ASSERT_TRUE(connect(a, b));
  uint8_t payload[20] = {};
  EXPECT_EQ(a.sendPayload(payload, sizeof payload, 3000, true), 0);
  EXPECT_EQ(responses, std::vector<std::string>{"transport_error"});
  EXPECT_EQ(a.historySize(), 0u);
}

TEST_F(VideoSessionTest, TheRawPacketPathTellsTheProducerWhenAKeyFrameIsWanted) {
  VideoSession a, b;
  ASSERT_TRUE(connect(a, b));
  uint8_t payload[40] = {1, 2, 3};
  EXPECT_EQ(a.sendPayload(payload, sizeof payload, 3000, false), 0);
  a.setInt32("force_iframe", 1);
  EXPECT_EQ(a.sendPayload(payload, sizeof payload, 3000, true), 1);
  EXPECT_EQ(a.sendPayload(payload, sizeof payload, 3000, true), 0);  // the flag was cleared
  EXPECT_EQ(a.historySize(), 3u);
}

TEST_F(VideoSessionTest, OnHoldNothingIsSentAndWhatArrivesIsNotShown) {
  std::atomic<int> atA{0};
  VideoSession a, b;
  collect(b);
  a.setFrameHandler([&](const VideoFrame&) { atA++; });
  ASSERT_TRUE(connect(a, b));
  a.setDirection(false, true);  // A holds: sends nothing, still receives
  b.setDirection(true, false);
  a.sendFrame(pattern(16, 16, 0));
  EXPECT_EQ(a.rtp().stats().packetsSent, 0u);
  b.sendFrame(pattern(16, 16, 1));
  ASSERT_TRUE(waitFor([&] { return atA == 1; }));
  a.setDirection(true, true);  // resumed
  b.setDirection(true, true);
  a.sendFrame(pattern(16, 16, 2));
  ASSERT_TRUE(waitFor([&] { return receivedCount() == 1; }));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(received_[0].data, pattern(16, 16, 2).data);
}

TEST_F(VideoSessionTest, ASessionStoppedAndStartedAgainCarriesPicturesAgain) {
  VideoSession a, b;
  collect(b);
  ASSERT_TRUE(connect(a, b));
  a.sendFrame(pattern(64, 48, 0));
  ASSERT_TRUE(waitFor([&] { return receivedCount() == 1; }));
  // As a transport switch does it.
  ASSERT_EQ(a.stop(), 0);
  ASSERT_EQ(b.stop(), 0);
  EXPECT_EQ(a.sendFrame(pattern(64, 48, 1)), 0);
  ASSERT_EQ(b.start(), 0);
  ASSERT_EQ(a.start(), 0);
  a.sendFrame(pattern(64, 48, 2));
  ASSERT_TRUE(waitFor([&] { return receivedCount() == 2; }));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(received_[1].data, pattern(64, 48, 2).data);
}

TEST_F(VideoSessionTest, OfferCarriesTheCodecAndFeedbackAttributes) {
  VideoSession a;
  SdpMedia m = a.localMedia();
  EXPECT_EQ(m.media, "video");
  EXPECT_EQ(m.formats, std::vector<std::string>{"99"});
  ASSERT_TRUE(m.rtpmap(99));
  EXPECT_EQ(m.rtpmap(99)->name, "X-TEST");
  EXPECT_EQ(m.rtpmap(99)->clockRate, 90000);
  auto fb = m.attributes("rtcp-fb");
  EXPECT_EQ(std::set<std::string>(fb.begin(), fb.end()), (std::set<std::string>{"* nack", "* nack pli", "* ccm fir"}));
  // An answer without any known codec is refused.
  SdpMessage sdp;
  sdp.session = {{'v', "0"}, {'c', "IN IP4 127.0.0.1"}};
  SdpMedia other;
  other.media = "video";
  other.port = 5000;
  other.protocol = "RTP/AVP";
  other.formats = {"96"};
  other.addAttribute("rtpmap", "96 VP9/90000");
  sdp.media.push_back(other);
  EXPECT_EQ(a.setRemote(sdp, sdp.media[0]), -2);
  EXPECT_EQ(a.start(), -1);
}

}  // namespace
