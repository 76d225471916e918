// RFC 4733 telephone events: the 4-byte event payload.
//
// Threads: plain functions.
// Ownership: values only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace media {

struct DtmfEvent {
  uint8_t event = 0;  // 0-9, 10 '*', 11 '#', 12-15 A-D
  bool end = false;
  uint8_t volume = 10;    // -dBm0, 0..63
  uint16_t duration = 0;  // RTP timestamp units
};

std::vector<uint8_t> encodeDtmf(const DtmfEvent& e);
// Nullopt for a payload shorter than 4 bytes or an event above 255.
std::optional<DtmfEvent> decodeDtmf(const uint8_t* payload, size_t size);
// '0'..'9', '*', '#', 'A'..'D' for events 0..15; '?' otherwise.
char dtmfChar(uint8_t event);

}  // namespace media
