/*
 * Converts between RTCP bytes in network order and RtcpPacket structures, and reads the clock in
 * NTP format. parseRtcp() walks a buffer of consecutive packets, checks the common header, removes
 * padding and hands the body to parseBody(), which relies on the type and count already being set.
 * One malformed packet rejects the whole buffer. appendRtcp() goes the other way for a single
 * packet, building the body first because the header needs its length; repeated calls on one
 * vector form a compound packet. The functions share no state.
 */
#include "stack/media/Rtcp.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace media {

namespace {
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Widens each of the upper bytes before shifting, since a byte of 0x80 or more shifted by 24 as an
// int would reach the sign bit. The caller must have checked that four bytes are there.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void add8(std::vector<uint8_t>* o, uint8_t v) { o->push_back(v); }
void add16(std::vector<uint8_t>* o, uint16_t v) {
  o->push_back(static_cast<uint8_t>(v >> 8));
  o->push_back(static_cast<uint8_t>(v));
}
void add32(std::vector<uint8_t>* o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o->push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}

bool parseReports(const uint8_t* p, size_t size, size_t count, RtcpPacket* pk) {
  // One check covers the whole run of 24-byte blocks, so the loop needs none. Bytes after the last
  // counted block are ignored.
  if (size < count * 24) return false;
  for (size_t i = 0; i < count; ++i, p += 24) {
    RtcpReportBlock b;
    b.ssrc = be32(p);
    b.fractionLost = p[4];
    int32_t lost = static_cast<int32_t>(p[5] << 16 | p[6] << 8 | p[7]);
    // The loss count is a signed 24-bit number, and duplicates can make it negative. Bit 23 is
    // copied into the top byte: FF FF FE is read as 0x00FFFFFE and becomes -2.
    if (lost & 0x800000) lost |= static_cast<int32_t>(0xFF000000u);
    b.cumulativeLost = lost;
    b.extendedHighestSequence = be32(p + 8);
    b.jitter = be32(p + 12);
    b.lastSr = be32(p + 16);
    b.delaySinceLastSr = be32(p + 20);
    pk->reports.push_back(b);
  }
  return true;
}

void addReports(std::vector<uint8_t>* o, const std::vector<RtcpReportBlock>& reports) {
  for (const auto& b : reports) {
    add32(o, b.ssrc);
    add8(o, b.fractionLost);
    // Keeps the low 24 bits of the two's complement value, the reverse of parseReports(): -2 is
    // written as FF FF FE.
    uint32_t lost = static_cast<uint32_t>(b.cumulativeLost) & 0xFFFFFF;
    add8(o, static_cast<uint8_t>(lost >> 16));
    add16(o, static_cast<uint16_t>(lost));
    add32(o, b.extendedHighestSequence);
    add32(o, b.jitter);
    add32(o, b.lastSr);
    add32(o, b.delaySinceLastSr);
  }
}

// Parses the body (after the 4-byte common header) of one packet.
bool parseBody(const uint8_t* p, size_t size, RtcpPacket* pk) {
  switch (pk->type) {
    case kRtcpSR:
      if (size < 24) return false;
      pk->ssrc = be32(p);
      pk->ntp = static_cast<uint64_t>(be32(p + 4)) << 32 | be32(p + 8);
      pk->rtpTimestamp = be32(p + 12);
      pk->packetCount = be32(p + 16);
      pk->octetCount = be32(p + 20);
      return parseReports(p + 24, size - 24, pk->count, pk);
    case kRtcpRR:
      if (size < 4) return false;
      pk->ssrc = be32(p);
      return parseReports(p + 4, size - 4, pk->count, pk);
    case kRtcpSDES: {
      size_t pos = 0;
      for (int c = 0; c < pk->count; ++c) {
        if (size - pos < 4) return false;
        uint32_t ssrc = be32(p + pos);
        // A packet may describe several sources; the first one stands for the packet, while cnames
        // keeps the SSRC of its own chunk with every name.
        if (c == 0) pk->ssrc = ssrc;
        pos += 4;
        // Items until a zero type, then padding to a word boundary.
        while (true) {
          if (pos >= size) return false;
          uint8_t itemType = p[pos];
          if (itemType == 0) break;
          // The first test makes reading the length byte valid, the second makes sure the item's
          // text lies inside the body. Both subtract from size, which cannot wrap because pos is
          // below size here.
          if (size - pos < 2 || size - pos - 2 < p[pos + 1]) return false;
          if (itemType == 1)
            pk->cnames.emplace_back(ssrc, std::string(reinterpret_cast<const char*>(p + pos + 2), p[pos + 1]));
          pos += 2 + p[pos + 1];
        }
        // pos stands on the zero byte, and the step goes to the next word boundary beyond it. With
        // a three-character name the zero is at 4 + 2 + 3 = 9 and the next chunk starts at 12; a
        // zero at 8 also leads to 12.
        pos = (pos + 4) & ~size_t{3};
        // Keeps size - pos from wrapping when the next chunk is checked.
        if (pos > size) return false;
      }
      return true;
    }
    case kRtcpBYE: {
      if (size < 4u * pk->count) return false;
      for (int i = 0; i < pk->count; ++i) pk->byeSsrcs.push_back(be32(p + 4 * i));
      if (!pk->byeSsrcs.empty()) pk->ssrc = pk->byeSsrcs[0];
      size_t pos = 4u * pk->count;
      // The reason is optional: a body that ends right after the SSRC list is valid and leaves it
      // empty.
      if (pos < size) {
        size_t len = p[pos];
        if (size - pos - 1 < len) return false;
        pk->reason.assign(reinterpret_cast<const char*>(p + pos + 1), len);
      }
      return true;
    }
    case kRtcpAPP:
      if (size < 8) return false;
      pk->ssrc = be32(p);
      pk->name.assign(reinterpret_cast<const char*>(p + 4), 4);
      pk->data.assign(p + 8, p + size);
      return true;
    case kRtcpRTPFB:
    case kRtcpPSFB:
      if (size < 8) return false;
      pk->ssrc = be32(p);
      pk->mediaSsrc = be32(p + 4);
      // The feedback details stay as raw bytes, since their layout depends on the format number
      // held in count.
      pk->data.assign(p + 8, p + size);
      return true;
    default:
      pk->data.assign(p, p + size);  // unknown types are kept, not refused
      return true;
  }
}

}  // namespace

std::optional<std::vector<RtcpPacket>> parseRtcp(const uint8_t* data, size_t size) {
  if (!data || size < 4) return std::nullopt;
  std::vector<RtcpPacket> out;
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < 4 || (data[pos] >> 6) != 2) return std::nullopt;
    RtcpPacket pk;
    bool padding = data[pos] & 0x20;
    pk.count = data[pos] & 0x1F;
    pk.type = data[pos + 1];
    pk.length = be16(data + pos + 2);
    // The length field counts 32-bit words less one, so 6 means 28 bytes. Even a length of 0 gives
    // 4 bytes, so the loop always moves forward.
    size_t bytes = (static_cast<size_t>(pk.length) + 1) * 4;
    if (bytes > size - pos) return std::nullopt;
    size_t body = bytes - 4;
    if (padding) {
      // The last byte tells how many padding bytes there are, itself included, so 0 is invalid and
      // the value cannot exceed the body. A 32-byte packet ending in 4 has a body of 28 - 4 = 24.
      // pos still advances by the full size.
      size_t pad = data[pos + bytes - 1];
      if (pad == 0 || pad > body) return std::nullopt;
      body -= pad;
    }
    if (!parseBody(data + pos + 4, body, &pk)) return std::nullopt;
    out.push_back(std::move(pk));
    pos += bytes;
  }
  return out;
}

// Ignores pk.length, and for reports, SDES and BYE takes the count from the lists rather than from
// pk.count. Other types keep pk.count, where it carries a subtype or format.
void appendRtcp(std::vector<uint8_t>* out, const RtcpPacket& pk) {
  std::vector<uint8_t> body;
  uint8_t count = pk.count;
  switch (pk.type) {
    case kRtcpSR:
      add32(&body, pk.ssrc);
      add32(&body, static_cast<uint32_t>(pk.ntp >> 32));
      add32(&body, static_cast<uint32_t>(pk.ntp));
      add32(&body, pk.rtpTimestamp);
      add32(&body, pk.packetCount);
      add32(&body, pk.octetCount);
      addReports(&body, pk.reports);
      count = static_cast<uint8_t>(pk.reports.size());
      break;
    case kRtcpRR:
      add32(&body, pk.ssrc);
      addReports(&body, pk.reports);
      count = static_cast<uint8_t>(pk.reports.size());
      break;
    case kRtcpSDES:
      for (const auto& [ssrc, cname] : pk.cnames) {
        add32(&body, ssrc);
        size_t len = std::min<size_t>(cname.size(), 255);
        add8(&body, 1);
        add8(&body, static_cast<uint8_t>(len));
        body.insert(body.end(), cname.begin(), cname.begin() + static_cast<long>(len));
        // At least one zero must end the item list, even when the body is already aligned: a
        // two-character name ends at 8 and gets four zeros, a three-character one ends at 9 and
        // gets three.
        do add8(&body, 0);
        while (body.size() % 4);
      }
      count = static_cast<uint8_t>(pk.cnames.size());
      break;
    case kRtcpBYE:
      for (uint32_t s : pk.byeSsrcs) add32(&body, s);
      if (!pk.reason.empty()) {
        size_t len = std::min<size_t>(pk.reason.size(), 255);
        add8(&body, static_cast<uint8_t>(len));
        body.insert(body.end(), pk.reason.begin(), pk.reason.begin() + static_cast<long>(len));
        while (body.size() % 4) add8(&body, 0);
      }
      count = static_cast<uint8_t>(pk.byeSsrcs.size());
      break;
    case kRtcpAPP: {
      add32(&body, pk.ssrc);
      // The name field is exactly four bytes: a shorter name is filled with spaces and a longer
      // one is cut.
      char name[4] = {' ', ' ', ' ', ' '};
      std::memcpy(name, pk.name.data(), std::min<size_t>(4, pk.name.size()));
      body.insert(body.end(), name, name + 4);
      body.insert(body.end(), pk.data.begin(), pk.data.end());
      while (body.size() % 4) add8(&body, 0);
      break;
    }
    default:
      add32(&body, pk.ssrc);
      add32(&body, pk.mediaSsrc);
      body.insert(body.end(), pk.data.begin(), pk.data.end());
      while (body.size() % 4) add8(&body, 0);
      break;
  }
  // Version 2 with the padding bit clear. The count has five bits, so a list must hold no more
  // than 31 entries.
  add8(out, static_cast<uint8_t>(0x80 | (count & 0x1F)));
  add8(out, pk.type);
  // The four header bytes are the word that the length field leaves out, so the body's word count
  // is the right value: a receiver report with one block has 4 + 24 = 28 bytes and writes 7. This
  // needs the body to be a multiple of four.
  add16(out, static_cast<uint16_t>(body.size() / 4));
  out->insert(out->end(), body.begin(), body.end());
}

uint64_t ntpNow() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  // Moves the seconds from the 1970 epoch to the NTP epoch of 1900.
  uint64_t secs = static_cast<uint64_t>(duration_cast<seconds>(since).count()) + 2208988800ull;
  // Scales the nanoseconds within the second to units of 1/2^32 second, so half a second becomes
  // 0x80000000. Multiplying first keeps the precision, and the product stays below 2^63 because
  // the remainder is under 10^9.
  uint64_t frac =
      static_cast<uint64_t>(duration_cast<nanoseconds>(since).count() % 1000000000) * (1ull << 32) / 1000000000ull;
  return secs << 32 | frac;
}

}  // namespace media
