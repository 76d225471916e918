/*
 * Converts between the raw FCI bytes of an RtcpPacket and typed feedback. Reading picks the layout
 * from the packet type together with the count field, which holds the feedback format here, and
 * refuses a NACK or FIR FCI of the wrong length before indexing into it. Writing appends
 * big-endian fields to the packet's data.
 */
#include "stack/media/video/RtcpFeedback.h"

#include <algorithm>

namespace media {

namespace {
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void add16(std::vector<uint8_t>* o, uint16_t v) {
  o->push_back(static_cast<uint8_t>(v >> 8));
  o->push_back(static_cast<uint8_t>(v));
}
void add32(std::vector<uint8_t>* o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o->push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
}  // namespace

std::optional<RtcpFeedback> parseRtcpFeedback(const RtcpPacket& p) {
  RtcpFeedback fb;
  fb.senderSsrc = p.ssrc;
  fb.mediaSsrc = p.mediaSsrc;
  const auto& fci = p.data;
  if (p.type == kRtcpRTPFB && p.count == kFbNack) {
    // Whole 4-byte items keep the reads of fci[i] to fci[i + 3] inside the buffer.
    if (fci.empty() || fci.size() % 4) return std::nullopt;
    fb.kind = RtcpFeedback::Kind::kNack;
    for (size_t i = 0; i < fci.size(); i += 4) {
      uint16_t pid = be16(&fci[i]);
      uint16_t blp = be16(&fci[i + 2]);
      fb.sequences.push_back(pid);
      // Bit n stands for PID + n + 1, and the cast wraps at 16 bits: PID 65535 with mask 3 yields
      // 65535, 0, 1.
      for (int bit = 0; bit < 16; ++bit)
        if (blp & (1u << bit)) fb.sequences.push_back(static_cast<uint16_t>(pid + bit + 1));
    }
    return fb;
  }
  if (p.type == kRtcpPSFB && p.count == kFbPli) {
    fb.kind = RtcpFeedback::Kind::kPli;
    return fb;
  }
  if (p.type == kRtcpPSFB && p.count == kFbFir) {
    if (fci.empty() || fci.size() % 8) return std::nullopt;
    fb.kind = RtcpFeedback::Kind::kFir;
    // Byte 4 of an entry is the sequence number; the three reserved bytes after it are skipped.
    for (size_t i = 0; i < fci.size(); i += 8) fb.firs.push_back({be32(&fci[i]), fci[i + 4]});
    return fb;
  }
  return std::nullopt;
}

RtcpPacket makeNack(uint32_t senderSsrc, uint32_t mediaSsrc, const std::vector<uint16_t>& sequences) {
  RtcpPacket p;
  p.type = kRtcpRTPFB;
  p.count = kFbNack;
  p.ssrc = senderSsrc;
  p.mediaSsrc = mediaSsrc;
  // Sorted in 16-bit order relative to the first number, so a run across
  // the wrap (65535, 0, 1) still shares one item.
  std::vector<uint16_t> seqs = sequences;
  if (seqs.empty()) return p;
  // Signed distances to the first number put values from before the wrap below it: {0, 65535, 1}
  // has distances 0, -1, 1, so base is 65535.
  uint16_t base = *std::min_element(seqs.begin(), seqs.end(), [&](uint16_t a, uint16_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(a - seqs[0])) <
           static_cast<int16_t>(static_cast<uint16_t>(b - seqs[0]));
  });
  std::sort(seqs.begin(), seqs.end(),
            [&](uint16_t a, uint16_t b) { return static_cast<uint16_t>(a - base) < static_cast<uint16_t>(b - base); });
  // A repeated number would give d = 0 below and open a second item with the same PID.
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  size_t i = 0;
  while (i < seqs.size()) {
    uint16_t pid = seqs[i++];
    uint16_t blp = 0;
    while (i < seqs.size()) {
      uint16_t d = static_cast<uint16_t>(seqs[i] - pid);
      // The mask reaches 16 past the PID: 100, 116, 117 becomes PID 100 with bit 15, then a new
      // item for 117.
      if (d < 1 || d > 16) break;
      blp = static_cast<uint16_t>(blp | (1u << (d - 1)));
      ++i;
    }
    add16(&p.data, pid);
    add16(&p.data, blp);
  }
  return p;
}

RtcpPacket makePli(uint32_t senderSsrc, uint32_t mediaSsrc) {
  RtcpPacket p;
  p.type = kRtcpPSFB;
  p.count = kFbPli;
  p.ssrc = senderSsrc;
  p.mediaSsrc = mediaSsrc;
  return p;
}

RtcpPacket makeFir(uint32_t senderSsrc, uint32_t targetSsrc, uint8_t sequence) {
  RtcpPacket p;
  p.type = kRtcpPSFB;
  p.count = kFbFir;
  p.ssrc = senderSsrc;
  p.mediaSsrc = 0;
  add32(&p.data, targetSsrc);
  p.data.push_back(sequence);
  // The reserved bytes fill the entry to the 8 bytes parseRtcpFeedback() insists on.
  p.data.insert(p.data.end(), 3, 0);
  return p;
}

}  // namespace media
