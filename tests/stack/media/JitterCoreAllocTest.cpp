// The receive paths' buffers allocate nothing per packet once warm: the
// audio jitter buffer's 20 ms cycle (a packet in, a frame out, at the
// codec's rate and through a resampler alike, and what comes out is the
// decoded signal), and the video jitter buffer's pictures in and out (in
// order, reordered and with a lost packet). Allocations are counted by this
// binary's own operator new, on the test's thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "stack/media/Codec.h"
#include "stack/media/JitterCore.h"
#include "stack/media/video/VideoJitterBuffer.h"

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;
}  // namespace

// GCC takes the free() below for a mismatch with the operator new it pairs
// with, which is this malloc-based one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace media;

namespace {

TEST(JitterCoreCycle, APacketInAndAFrameOutAllocateNothingOnceWarm) {
  for (int outRate : {8000, 16000}) {
    SCOPED_TRACE(outRate);
    const CodecPlugin& pcmu = codecs::pcmu();
    std::vector<CodecPlugin> negotiated{pcmu};
    JitterCore core([&](int pt) { return JitterCore::decoderFrom(negotiated, pt); });
    core.open(outRate, 20);
    auto encoder = pcmu.create();
    ASSERT_TRUE(encoder);
    std::vector<int16_t> tone(160);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
    std::vector<uint8_t> payload(160);
    ASSERT_EQ(encoder->encode(tone.data(), payload.data(), payload.size()), 160);
    const size_t frame = static_cast<size_t>(outRate / 50);
    std::vector<int16_t> out(frame);
    RtpHeader h;
    h.payloadType = pcmu.payloadType;
    double energy = 0;
    for (int i = 0; i < 200; ++i) {
      h.sequence = static_cast<uint16_t>(i);
      h.timestamp = static_cast<uint32_t>(i * 160);
      counting = i >= 100;  // warm after a hundred cycles
      ASSERT_TRUE(core.put(payload.data(), payload.size(), h));
      core.get(out.data(), out.size());
      counting = false;
      if (i >= 100)
        for (int16_t s : out) energy += static_cast<double>(s) * s;
    }
    EXPECT_EQ(allocations, 0u);
    allocations = 0;
    // The tone came through (not silence standing in for it).
    EXPECT_GT(std::sqrt(energy / (100.0 * frame)), 2000);
    EXPECT_GT(core.stats().framesDecoded, 90u);
  }
}

// Pictures of four packets through the video jitter buffer the way the
// video session drives it: each packet's payload comes from the buffers of
// payloads already decoded, and each picture leaves into one reused frame.
TEST(VideoJitterCycle, PicturesInAndOutAllocateNothingOnceWarm) {
  struct Case {
    const char* name;
    bool reorder;  // the picture's last two packets swap places
    bool lose;     // every tenth picture loses its second packet
  } const cases[] = {{"in order", false, false}, {"reordered", true, false}, {"lossy", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoJitterBuffer jitter(50);
    VideoJitterFrame frame;
    std::vector<std::vector<uint8_t>> spare;
    uint16_t seq = 100;
    int64_t now = 0;
    size_t out = 0, packetsOut = 0, incomplete = 0, nackLists = 0;
    for (int picture = 0; picture < 300; ++picture) {
      counting = picture >= 100;
      const bool lossy = c.lose && picture % 10 == 5;
      RtpPacket packets[4];
      for (int i = 0; i < 4; ++i) {
        RtpPacket& p = packets[i];
        if (!spare.empty()) {
          p.payload = std::move(spare.back());
          spare.pop_back();
        }
        p.payload.assign(900, static_cast<uint8_t>(picture + i));
        p.header.sequence = seq++;
        p.header.timestamp = static_cast<uint32_t>(picture * 3000);
        p.header.marker = i == 3;
      }
      if (c.reorder) std::swap(packets[2], packets[3]);
      for (int i = 0; i < 4; ++i) {
        if (lossy && i == 1) {  // lost on the way: its buffer stays with the receiver
          spare.push_back(std::move(packets[i].payload));
          continue;
        }
        const auto missing = jitter.put(std::move(packets[i]), now);
        // A gap is reported (for a NACK) in a list of its own: the only
        // allocation allowed.
        if (counting && !missing.empty()) ++nackLists;
      }
      now += lossy ? 60 : 33;  // a lost packet is given up on at the deadline
      while (jitter.popInto(now, &frame)) {
        ++out;
        packetsOut += frame.packets.size();
        incomplete += !frame.complete;
        for (auto& p : frame.packets) {
          if (spare.size() < 16) spare.push_back(std::move(p.payload));
        }
      }
      counting = false;
    }
    EXPECT_EQ(allocations, nackLists);
    EXPECT_EQ(nackLists, c.reorder ? 200u : (c.lose ? 20u : 0u));
    allocations = 0;
    EXPECT_EQ(out, 300u);
    EXPECT_EQ(incomplete, c.lose ? 30u : 0u);
    EXPECT_EQ(packetsOut, c.lose ? 300u * 4 - 30 : 300u * 4);
  }
}

}  // namespace
