/*
 * Packs telephone events into their 4-byte payload, unpacks them, and maps event codes to
 * characters.
 */
#include "stack/media/Dtmf.h"

#include <cstddef>

namespace media {

// Event 5 with end set, volume 10 and duration 800 becomes 05 8A 03 20: the duration goes high
// byte first.
std::vector<uint8_t> encodeDtmf(const DtmfEvent& e) {
  return {e.event, static_cast<uint8_t>((e.end ? 0x80 : 0) | (e.volume & 0x3F)), static_cast<uint8_t>(e.duration >> 8),
          static_cast<uint8_t>(e.duration)};
}

std::optional<DtmfEvent> decodeDtmf(const uint8_t* payload, size_t size) {
  if (!payload || size < 4) return std::nullopt;
  DtmfEvent e;
  e.event = payload[0];
  e.end = payload[1] & 0x80;
  e.volume = payload[1] & 0x3F;
  e.duration = static_cast<uint16_t>(payload[2] << 8 | payload[3]);
  return e;
}

char dtmfChar(uint8_t event) {
  static const char kChars[] = "0123456789*#ABCD";
  return event < 16 ? kChars[event] : '?';
}

}  // namespace media
