// RTCP packets (RFC 3550 section 6, RFC 4585 feedback): SR, RR, SDES, BYE,
// APP, and the transport- and payload-specific feedback packets (NACK, PLI,
// FIR) whose FCI is kept as bytes for the video session to read.
//
// Threads: plain values; no shared state.
// Ownership: values; copied freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace media {

enum RtcpType : uint8_t {
  kRtcpSR = 200,
  kRtcpRR = 201,
  kRtcpSDES = 202,
  kRtcpBYE = 203,
  kRtcpAPP = 204,
  kRtcpRTPFB = 205,  // FMT 1 generic NACK
  kRtcpPSFB = 206,   // FMT 1 PLI, 4 FIR
};

struct RtcpReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;  // 24-bit signed on the wire
  uint32_t extendedHighestSequence = 0;
  uint32_t jitter = 0;
  uint32_t lastSr = 0;
  uint32_t delaySinceLastSr = 0;
};

struct RtcpPacket {
  uint8_t type = 0;
  uint8_t count = 0;    // report count, source count, APP subtype or feedback FMT
  uint16_t length = 0;  // the length field: 32-bit words minus one (set by the parser)
  uint32_t ssrc = 0;    // sender SSRC (SR, RR, APP, feedback); first chunk's for SDES
  // SR
  uint64_t ntp = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
  std::vector<RtcpReportBlock> reports;
  // SDES: CNAME of each chunk (SSRC, text)
  std::vector<std::pair<uint32_t, std::string>> cnames;
  // BYE
  std::vector<uint32_t> byeSsrcs;
  std::string reason;
  // APP name; APP data, or a feedback packet's FCI
  std::string name;
  uint32_t mediaSsrc = 0;  // feedback
  std::vector<uint8_t> data;
};

// Parses a compound packet. Nullopt when any packet is malformed (bad
// version, length beyond the datagram, counts that do not fit).
std::optional<std::vector<RtcpPacket>> parseRtcp(const uint8_t* data, size_t size);
// Appends one packet (counts and length computed from the contents).
void appendRtcp(std::vector<uint8_t>* out, const RtcpPacket& packet);

// NTP time of the system clock, and its middle 32 bits as used in LSR.
uint64_t ntpNow();
inline uint32_t ntpMiddle(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }

}  // namespace media
