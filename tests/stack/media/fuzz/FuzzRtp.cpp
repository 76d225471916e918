// RTP parser: never reads past the datagram; accepted packets round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stack/media/Dtmf.h"
#include "stack/media/Rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = media::RtpPacket::parse(data, size);
  (void)media::looksLikeRtcp(data, size);
  if (!p) return 0;
  (void)media::decodeDtmf(p->payload.data(), p->payload.size());
  auto bytes = p->serialize();
  auto q = media::RtpPacket::parse(bytes.data(), bytes.size());
  if (!q || q->payload != p->payload || q->header.sequence != p->header.sequence) std::abort();
  return 0;
}
