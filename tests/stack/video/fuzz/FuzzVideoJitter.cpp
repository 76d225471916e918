// Video jitter buffer under arbitrary packet streams (sequence numbers,
// timestamps, markers and arrival times all chosen by the input): it never
// holds more than its packet bound after a pop, every picture it gives out
// is in sequence order with one timestamp, and the missing numbers it
// reports stay within the NACK bound. Pictures leave through one reused
// frame, as the session takes them, and every packet in them carries its
// own bytes and length (the buffer reuses its entries, so a slot must never
// hand on an earlier packet's payload).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stack/media/video/VideoJitterBuffer.h"

namespace {

// A payload that names its packet: sequence, timestamp step, and a length
// that depends on both.
size_t payloadSize(uint16_t seq, uint32_t timestamp) { return 3 + (seq + timestamp / 3000u) % 7; }

bool ownsItsPayload(const media::RtpPacket& p) {
  const auto& b = p.payload;
  return b.size() == payloadSize(p.header.sequence, p.header.timestamp) &&
         static_cast<uint16_t>(b[0] << 8 | b[1]) == p.header.sequence && b[2] == p.header.timestamp / 3000u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxPackets = 64;
  media::VideoJitterBuffer jb(50, kMaxPackets);
  media::VideoJitterFrame frame;  // reused from picture to picture
  int64_t now = 0;
  // Each record: sequence (2), timestamp step (1), flags (1), time step (1).
  for (size_t i = 0; i + 5 <= size; i += 5) {
    media::RtpPacket p;
    p.header.sequence = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
    p.header.timestamp = static_cast<uint32_t>(data[i + 2]) * 3000u;
    p.header.marker = data[i + 3] & 1;
    p.payload.assign(payloadSize(p.header.sequence, p.header.timestamp), 0);
    p.payload[0] = static_cast<uint8_t>(p.header.sequence >> 8);
    p.payload[1] = static_cast<uint8_t>(p.header.sequence);
    p.payload[2] = data[i + 2];
    now += data[i + 4];
    auto missing = jb.put(std::move(p), now);
    if (missing.size() > static_cast<size_t>(media::VideoJitterBuffer::kMaxNackRun)) std::abort();
    // Every other record pops through the copying form.
    const bool reused = data[i + 3] & 2;
    while (true) {
      if (reused) {
        if (!jb.popInto(now, &frame)) break;
      } else {
        auto f = jb.pop(now);
        if (!f) break;
        frame = std::move(*f);
      }
      if (frame.packets.empty()) std::abort();
      for (size_t k = 0; k < frame.packets.size(); ++k) {
        if (frame.packets[k].header.timestamp != frame.timestamp) std::abort();
        if (!ownsItsPayload(frame.packets[k])) std::abort();
        if (k && static_cast<int16_t>(static_cast<uint16_t>(frame.packets[k].header.sequence -
                                                            frame.packets[k - 1].header.sequence)) <= 0)
          std::abort();
      }
    }
    if (jb.pendingPackets() > kMaxPackets) std::abort();
  }
  return 0;
}
