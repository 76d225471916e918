// Video jitter buffer under arbitrary packet streams (sequence numbers,
// timestamps, markers and arrival times all chosen by the input): it never
// holds more than its packet bound after a pop, every picture it gives out
// is in sequence order with one timestamp, and the missing numbers it
// reports stay within the NACK bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stack/media/video/VideoJitterBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxPackets = 64;
  media::VideoJitterBuffer jb(50, kMaxPackets);
  int64_t now = 0;
  // Each record: sequence (2), timestamp step (1), flags (1), time step (1).
  for (size_t i = 0; i + 5 <= size; i += 5) {
    media::RtpPacket p;
    p.header.sequence = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
    p.header.timestamp = static_cast<uint32_t>(data[i + 2]) * 3000u;
    p.header.marker = data[i + 3] & 1;
    now += data[i + 4];
    auto missing = jb.put(p, now);
    if (missing.size() > static_cast<size_t>(media::VideoJitterBuffer::kMaxNackRun)) std::abort();
    while (auto f = jb.pop(now)) {
      if (f->packets.empty()) std::abort();
      for (size_t k = 0; k < f->packets.size(); ++k) {
        if (f->packets[k].header.timestamp != f->timestamp) std::abort();
        if (k && static_cast<int16_t>(
                     static_cast<uint16_t>(f->packets[k].header.sequence - f->packets[k - 1].header.sequence)) <= 0)
          std::abort();
      }
    }
    if (jb.pendingPackets() > kMaxPackets) std::abort();
  }
  return 0;
}
