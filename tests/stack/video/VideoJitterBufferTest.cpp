#include <gtest/gtest.h>

#include <map>
#include <random>

#include "stack/media/video/VideoJitterBuffer.h"

using namespace media;

namespace {

RtpPacket packet(uint16_t seq, uint32_t ts, bool marker) {
  RtpPacket p;
  p.header.sequence = seq;
  p.header.timestamp = ts;
  p.header.marker = marker;
  p.payload = {static_cast<uint8_t>(seq)};
  return p;
}

std::vector<uint16_t> seqs(const VideoJitterFrame& f) {
  std::vector<uint16_t> out;
  for (const auto& p : f.packets) out.push_back(p.header.sequence);
  return out;
}

TEST(VideoJitterBuffer, ReorderedPacketsMakeOnePictureAtItsMarker) {
  VideoJitterBuffer jb(100);
  EXPECT_TRUE(jb.put(packet(10, 900, false), 0).empty());
  EXPECT_EQ(jb.put(packet(12, 900, true), 0), (std::vector<uint16_t>{11}));  // 11 missing: NACK it
  EXPECT_FALSE(jb.pop(1));
  EXPECT_TRUE(jb.put(packet(11, 900, false), 2).empty());  // the resent packet fills the gap
  auto f = jb.pop(3);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->complete);
  EXPECT_EQ(f->timestamp, 900u);
  EXPECT_EQ(seqs(*f), (std::vector<uint16_t>{10, 11, 12}));
  EXPECT_EQ(jb.pendingFrames(), 0u);
  // A copy arriving after its picture left is late, not a new picture.
  jb.put(packet(11, 900, false), 4);
  EXPECT_EQ(jb.stats().late, 1u);
  EXPECT_FALSE(jb.pop(5));
}

TEST(VideoJitterBuffer, AGapWaitsThenLeavesIncompleteAndTheNextPictureFollows) {
  VideoJitterBuffer jb(100);
  jb.put(packet(1, 0, false), 0);
  jb.put(packet(2, 0, true), 0);
  ASSERT_TRUE(jb.pop(0));
  jb.put(packet(3, 3000, false), 10);
  // 4 lost
  jb.put(packet(5, 3000, true), 10);
  jb.put(packet(6, 6000, false), 20);
  jb.put(packet(7, 6000, true), 20);
  EXPECT_EQ(jb.pendingFrames(), 2u);
  EXPECT_FALSE(jb.pop(50));  // still waiting for 4
  EXPECT_EQ(jb.deadline(), 110);
  auto broken = jb.pop(110);
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->complete);
  EXPECT_EQ(seqs(*broken), (std::vector<uint16_t>{3, 5}));
  auto next = jb.pop(110);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->complete);
  EXPECT_EQ(seqs(*next), (std::vector<uint16_t>{6, 7}));
  EXPECT_EQ(jb.stats().incompleteFramesOut, 1u);
}

TEST(VideoJitterBuffer, EdgeCasesOfTheSequence) {
  {
    SCOPED_TRACE("wrap of the sequence number");
    VideoJitterBuffer jb(100);
    jb.put(packet(65534, 1, false), 0);
    jb.put(packet(0, 1, true), 0);
    EXPECT_FALSE(jb.pop(0));
    jb.put(packet(65535, 1, false), 0);
    auto f = jb.pop(0);
    ASSERT_TRUE(f);
    EXPECT_EQ(seqs(*f), (std::vector<uint16_t>{65534, 65535, 0}));
  }
  {
    SCOPED_TRACE("a sender without markers: the next timestamp ends a picture");
    VideoJitterBuffer jb(100);
    jb.put(packet(1, 10, false), 0);
    jb.put(packet(2, 10, false), 0);
    jb.put(packet(3, 20, false), 0);
    auto f = jb.pop(0);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->complete);
    EXPECT_EQ(seqs(*f), (std::vector<uint16_t>{1, 2}));
  }
  {
    SCOPED_TRACE("duplicates are dropped");
    VideoJitterBuffer jb(100);
    jb.put(packet(1, 10, false), 0);
    jb.put(packet(1, 10, false), 0);
    EXPECT_EQ(jb.stats().duplicates, 1u);
    EXPECT_EQ(jb.pendingPackets(), 1u);
  }
  {
    SCOPED_TRACE("a jump of thousands is a new stream");
    VideoJitterBuffer jb(100);
    jb.put(packet(1, 10, true), 0);
    ASSERT_TRUE(jb.pop(0));
    EXPECT_TRUE(jb.put(packet(20000, 99, true), 0).empty());  // no NACK storm
    EXPECT_EQ(jb.stats().resets, 1u);
    auto f = jb.pop(0);
    ASSERT_TRUE(f);
    EXPECT_EQ(seqs(*f), (std::vector<uint16_t>{20000}));
  }
  {
    SCOPED_TRACE("a stream creeping forward in big steps behind a stuck packet restarts");
    VideoJitterBuffer jb(100000);
    jb.put(packet(10, 1, false), 0);  // waits for the rest of its picture
    for (uint16_t s = 2010; s < 40000; s = static_cast<uint16_t>(s + 2000)) jb.put(packet(s, 2, false), 0);
    EXPECT_GE(jb.stats().resets, 1u);
    // What is buffered still reads in order as 16-bit numbers.
    jb.put(packet(40001, 3, true), 0);
    while (auto f = jb.pop(1000000))
      for (size_t k = 1; k < f->packets.size(); ++k)
        EXPECT_GT(static_cast<int16_t>(
                      static_cast<uint16_t>(f->packets[k].header.sequence - f->packets[k - 1].header.sequence)),
                  0);
  }
  {
    SCOPED_TRACE("a wide gap is not NACKed packet by packet");
    VideoJitterBuffer jb(100);
    jb.put(packet(1, 10, true), 0);
    EXPECT_TRUE(jb.put(packet(1 + VideoJitterBuffer::kMaxNackRun + 2, 20, true), 0).empty());
  }
  {
    SCOPED_TRACE("an overfull buffer lets the oldest picture go at once");
    VideoJitterBuffer jb(100000, 8);
    jb.put(packet(1, 10, false), 0);  // its marker never comes
    for (uint16_t s = 3; s < 12; ++s) jb.put(packet(s, 20 + s, true), 0);
    auto f = jb.pop(0);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->complete);
    EXPECT_EQ(seqs(*f), (std::vector<uint16_t>{1}));
  }
}

// A reader woken only when put() says a picture may leave must never sleep
// while one could: after every put, a picture that could leave at that
// moment was announced. Streams with loss, reordering, duplicates, senders
// without markers and restarts; the reader drains at each wake and at
// deadlines, like the decode thread.
TEST(VideoJitterBuffer, NoPictureThatCouldLeaveIsLeftUnannounced) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    const bool markers = seed % 4 != 0;
    VideoJitterBuffer jb(50, 64);
    uint16_t seq = static_cast<uint16_t>(rng());
    uint32_t ts = 0;
    int64_t now = 0;
    std::vector<RtpPacket> held;  // delayed packets, sent later (reordering)
    for (int picture = 0; picture < 300; ++picture) {
      if (chance(2)) seq = static_cast<uint16_t>(seq + 5000);  // a restart
      const int count = 1 + static_cast<int>(rng() % 6);
      std::vector<RtpPacket> packets;
      for (int k = 0; k < count; ++k) packets.push_back(packet(seq++, ts, markers && k == count - 1));
      ts += 3000;
      for (auto& p : packets) {
        if (chance(5)) continue;  // lost
        if (chance(5)) {
          held.push_back(p);
          continue;
        }
        std::vector<RtpPacket> now_sent{p};
        if (chance(3)) now_sent.push_back(p);  // duplicate
        if (!held.empty() && chance(30)) {
          now_sent.push_back(held.back());
          held.pop_back();
        }
        for (auto& q : now_sent) {
          now += static_cast<int64_t>(rng() % 4);
          // Timed wakes at the deadline, as the reader would have slept.
          while (auto d = jb.deadline()) {
            if (*d > now) break;
            ASSERT_TRUE(jb.pop(*d));
            while (jb.pop(*d)) {
            }
          }
          jb.put(q, now);
          VideoJitterBuffer peek = jb;
          if (peek.pop(now)) {
            ASSERT_TRUE(jb.lastPutMayRelease()) << "seq " << q.header.sequence;
          }
          if (jb.lastPutMayRelease())
            while (jb.pop(now)) {
            }
        }
      }
    }
  }
}

TEST(VideoJitterBuffer, AnOrderlyStreamAnnouncesEachPictureOnce) {
  struct Case {
    const char* name;
    bool markers;
    int perPicture;
    int maxAnnouncements;  // over 100 pictures
  };
  const Case cases[] = {
      {"with markers, one packet a picture", true, 1, 100},
      {"with markers, five packets a picture", true, 5, 100},
      // Without markers a picture ends with the next one's first packet.
      {"without markers, five packets a picture", false, 5, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoJitterBuffer jb(100);
    uint16_t seq = 100;
    int announced = 0, pictures = 0;
    for (int picture = 0; picture < 100; ++picture)
      for (int k = 0; k < c.perPicture; ++k) {
        jb.put(packet(seq++, static_cast<uint32_t>(picture) * 3000, c.markers && k == c.perPicture - 1), picture);
        if (!jb.lastPutMayRelease()) continue;
        ++announced;
        while (jb.pop(picture)) ++pictures;
      }
    EXPECT_LE(announced, c.maxAnnouncements);
    EXPECT_GE(pictures, 99);
  }
}

}  // namespace

// Pictures leave through one reused frame and the buffer reuses its own
// entries: a picture of fewer, shorter packets after a larger one (and after
// a restart and an incomplete picture) carries only its own packets, each
// with its own bytes and length, whatever slot it lands in.
TEST(VideoJitterBuffer, AReusedFrameAndReusedEntriesCarryNoEarlierPacketsBytes) {
  auto sized = [](uint16_t seq, uint32_t ts, bool marker, size_t bytes) {
    RtpPacket p = packet(seq, ts, marker);
    p.payload.assign(bytes, static_cast<uint8_t>(seq));
    return p;
  };
  struct Step {
    std::vector<RtpPacket> in;  // put in this order at time `at`
    int64_t at;
    std::vector<uint16_t> out;  // the picture then popped, empty for none
    bool complete;
  };
  std::vector<Step> steps;
  steps.push_back(
      {{sized(1, 100, false, 1200), sized(2, 100, false, 1200), sized(3, 100, true, 900)}, 0, {1, 2, 3}, true});
  steps.push_back({{sized(4, 200, true, 17)}, 1, {4}, true});
  // A gap: 6 never comes, so 5 leaves alone at the deadline.
  steps.push_back({{sized(5, 300, false, 40), sized(7, 300, true, 2)}, 2, {}, false});
  steps.push_back({{}, 200, {5, 7}, false});
  // A new stream far away: a restart, then one short picture.
  steps.push_back({{sized(40000, 900, true, 3)}, 201, {40000}, true});
  // A duplicate of a packet already in does not replace its bytes.
  steps.push_back({{sized(40001, 1000, false, 5), sized(40001, 1000, false, 700), sized(40002, 1000, true, 6)},
                   202,
                   {40001, 40002},
                   true});

  VideoJitterBuffer jb(100);
  VideoJitterFrame frame;
  std::map<uint16_t, size_t> firstSize;  // a duplicate keeps the first copy
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    for (auto& p : steps[i].in) {
      firstSize.emplace(p.header.sequence, p.payload.size());
      jb.put(std::move(p), steps[i].at);
    }
    if (steps[i].out.empty()) {
      EXPECT_FALSE(jb.popInto(steps[i].at, &frame));
      continue;
    }
    ASSERT_TRUE(jb.popInto(steps[i].at, &frame));
    EXPECT_EQ(seqs(frame), steps[i].out);
    EXPECT_EQ(frame.complete, steps[i].complete);
    for (const auto& p : frame.packets) {
      ASSERT_EQ(p.payload.size(), firstSize[p.header.sequence]);
      EXPECT_EQ(p.payload.front(), static_cast<uint8_t>(p.header.sequence));
      EXPECT_EQ(p.payload.back(), static_cast<uint8_t>(p.header.sequence));
      EXPECT_EQ(p.header.timestamp, frame.timestamp);
    }
    EXPECT_FALSE(jb.popInto(steps[i].at, &frame));
  }
}
