// RTCP feedback messages of a video stream (RFC 4585, RFC 5104): generic
// NACK (transport-layer feedback, FMT 1), picture loss indication (PLI,
// payload-specific FMT 1) and full intra request (FIR, payload-specific
// FMT 4). RtcpPacket keeps a feedback packet's FCI as bytes; these helpers
// build the packets and read their FCI.
//
// Threads: plain values; no shared state.
// Ownership: values; copied freely.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stack/media/Rtcp.h"

namespace media {

inline constexpr uint8_t kFbNack = 1;  // RTPFB
inline constexpr uint8_t kFbPli = 1;   // PSFB
inline constexpr uint8_t kFbFir = 4;   // PSFB

struct FirEntry {
  uint32_t ssrc = 0;     // the sender asked for a key frame
  uint8_t sequence = 0;  // command sequence number (a repeat keeps it)
};

struct RtcpFeedback {
  enum class Kind { kNack, kPli, kFir };
  Kind kind = Kind::kNack;
  uint32_t senderSsrc = 0;
  uint32_t mediaSsrc = 0;
  // NACK: every sequence number asked for, in FCI order (each PID, then the
  // packets its bit mask flags, lowest first).
  std::vector<uint16_t> sequences;
  // FIR: one entry per addressed sender.
  std::vector<FirEntry> firs;
};

// Reads a parsed RTCP packet as feedback. Nullopt for other packet types,
// other formats, or an FCI that does not fit the format (a NACK FCI that
// is not whole 4-byte items or is empty, a FIR FCI that is not whole 8-byte
// entries or is empty).
std::optional<RtcpFeedback> parseRtcpFeedback(const RtcpPacket& packet);

// Generic NACK for `sequences` (any order, duplicates allowed): packed into
// as few PID/BLP items as the numbers allow. Empty input gives a packet with
// no FCI, which receivers refuse; callers send at least one number.
RtcpPacket makeNack(uint32_t senderSsrc, uint32_t mediaSsrc, const std::vector<uint16_t>& sequences);
RtcpPacket makePli(uint32_t senderSsrc, uint32_t mediaSsrc);
// FIR to the sender `targetSsrc` with command sequence number `sequence`.
// The media SSRC field is 0 as RFC 5104 asks.
RtcpPacket makeFir(uint32_t senderSsrc, uint32_t targetSsrc, uint8_t sequence);

}  // namespace media
