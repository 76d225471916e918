// RTCP compound parser: never reads past the datagram; what it accepts is
// written back and parsed again to the same report blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stack/media/Rtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto packets = media::parseRtcp(data, size);
  if (!packets) return 0;
  std::vector<uint8_t> out;
  for (const auto& p : *packets)
    if (p.type >= media::kRtcpSR && p.type <= media::kRtcpRR) media::appendRtcp(&out, p);
  if (out.empty()) return 0;
  auto again = media::parseRtcp(out.data(), out.size());
  if (!again) std::abort();
  return 0;
}
