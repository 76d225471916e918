// RTCP feedback reader: whatever a datagram holds, the reader never reads
// past the FCI, and a NACK it accepts, built again from the numbers it
// read, reads back to the same numbers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stack/media/video/RtcpFeedback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto packets = media::parseRtcp(data, size);
  if (!packets) return 0;
  for (const auto& p : *packets) {
    auto fb = media::parseRtcpFeedback(p);
    if (!fb) continue;
    if (fb->kind == media::RtcpFeedback::Kind::kFir && fb->firs.size() != p.data.size() / 8) std::abort();
    if (fb->kind != media::RtcpFeedback::Kind::kNack) continue;
    std::vector<uint8_t> wire;
    media::appendRtcp(&wire, media::makeNack(fb->senderSsrc, fb->mediaSsrc, fb->sequences));
    auto again = media::parseRtcp(wire.data(), wire.size());
    if (!again || again->size() != 1) std::abort();
    auto back = media::parseRtcpFeedback((*again)[0]);
    if (!back) std::abort();
    auto a = fb->sequences, b = back->sequences;
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) std::abort();
  }
  return 0;
}
