// SDP parser: never crashes, and what it accepts writes back and re-parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stack/media/Sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sdp = media::SdpMessage::parse(text);
  if (!sdp) return 0;
  for (const auto& m : sdp->media) {
    for (const auto& f : m.formats) (void)m.rtpmap(std::atoi(f.c_str()));
    (void)m.direction();
    (void)sdp->connectionAddress(m);
  }
  auto again = media::SdpMessage::parse(sdp->toString());
  // Compares two written forms, never the input bytes, so whatever the parser drops or normalises
  // is allowed; the text must only stop changing after the first write.
  if (!again || again->toString() != sdp->toString()) std::abort();
  return 0;
}
