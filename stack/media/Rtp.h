// RTP packets (RFC 3550 section 5): parsing and serialisation.
//
// Threads: plain values; no shared state.
// Ownership: values; copied freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace media {

struct RtpHeader {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> csrc;
};

struct RtpPacket {
  RtpHeader header;
  bool hasExtension = false;
  uint16_t extensionProfile = 0;
  std::vector<uint8_t> extension;  // whole 32-bit words
  std::vector<uint8_t> payload;    // padding removed

  // Nullopt for anything but a well-formed version-2 packet whose CSRC list,
  // extension and padding fit in `size`.
  static std::optional<RtpPacket> parse(const uint8_t* data, size_t size);
  // The same into `out`, whose buffers are reused (a receive loop parses
  // every packet into one object without allocating); false, with `out`
  // unspecified, where parse gives nullopt.
  static bool parseInto(const uint8_t* data, size_t size, RtpPacket* out);
  size_t serializedSize() const;
  // Writes the packet; returns its size, 0 when `capacity` is too small.
  size_t serialize(uint8_t* out, size_t capacity) const;
  std::vector<uint8_t> serialize() const;
};

// True for a datagram whose second byte is an RTCP packet type (200..211),
// the test RFC 5761 uses to tell RTCP from RTP on one port.
bool looksLikeRtcp(const uint8_t* data, size_t size);

}  // namespace media
