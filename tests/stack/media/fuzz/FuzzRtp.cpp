// RTP parser: never reads past the datagram; accepted packets round-trip;
// and parsing into one reused packet (as the receive loop does) gives what
// a fresh parse gives, whatever the packet parsed into it before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stack/media/Dtmf.h"
#include "stack/media/Rtp.h"

namespace {

bool same(const media::RtpPacket& a, const media::RtpPacket& b) {
  return a.header.marker == b.header.marker && a.header.payloadType == b.header.payloadType &&
         a.header.sequence == b.header.sequence && a.header.timestamp == b.header.timestamp &&
         a.header.ssrc == b.header.ssrc && a.header.csrc == b.header.csrc && a.hasExtension == b.hasExtension &&
         a.extensionProfile == b.extensionProfile && a.extension == b.extension && a.payload == b.payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = media::RtpPacket::parse(data, size);
  (void)media::looksLikeRtcp(data, size);
  // The tail of the input as a second datagram into the same packet.
  media::RtpPacket reused;
  if (size > 1) {
    const size_t cut = data[0] % size;
    (void)media::RtpPacket::parseInto(data, cut, &reused);
    auto fresh = media::RtpPacket::parse(data + cut, size - cut);
    const bool ok = media::RtpPacket::parseInto(data + cut, size - cut, &reused);
    if (ok != fresh.has_value() || (ok && !same(reused, *fresh))) std::abort();
  }
  if (!p) return 0;
  (void)media::decodeDtmf(p->payload.data(), p->payload.size());
  auto bytes = p->serialize();
  auto q = media::RtpPacket::parse(bytes.data(), bytes.size());
  if (!q || q->payload != p->payload || q->header.sequence != p->header.sequence) std::abort();
  return 0;
}
