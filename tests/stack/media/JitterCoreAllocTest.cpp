// The audio jitter buffer's 20 ms cycle (a packet in, a frame out) allocates
// nothing once warm, at the codec's rate and through a resampler alike; and
// what comes out is the decoded signal. Allocations are counted by this
// binary's own operator new, on the test's thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "stack/media/Codec.h"
#include "stack/media/JitterCore.h"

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

}  // namespace
