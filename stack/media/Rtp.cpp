/*
 * Converts RTP packets between their wire bytes and the struct, in network byte order. Parsing
 * moves one position through the fixed 12-byte header, the CSRC list and the extension, checking
 * that enough bytes remain before each variable part, and takes what is left, less padding, as the
 * payload. Serialising writes the same parts in the same order after one capacity check against
 * the computed size.
 */
#include "stack/media/Rtp.h"

#include <cstring>

namespace media {

namespace {
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
}  // namespace

std::optional<RtpPacket> RtpPacket::parse(const uint8_t* data, size_t size) {
  RtpPacket p;
  if (!parseInto(data, size, &p)) return std::nullopt;
  return p;
}

bool RtpPacket::parseInto(const uint8_t* data, size_t size, RtpPacket* out) {
  if (!data || !out || size < 12 || (data[0] >> 6) != 2) return false;
  RtpPacket& p = *out;
  bool padding = data[0] & 0x20;
  p.hasExtension = data[0] & 0x10;
  // The object may still hold an earlier packet, so the optional parts are emptied first.
  p.extensionProfile = 0;
  p.extension.clear();
  p.header.csrc.clear();
  size_t cc = data[0] & 0x0F;
  p.header.marker = data[1] & 0x80;
  p.header.payloadType = data[1] & 0x7F;
  p.header.sequence = be16(data + 2);
  p.header.timestamp = be32(data + 4);
  p.header.ssrc = be32(data + 8);
  size_t pos = 12;
  if (size < pos + 4 * cc) return false;
  for (size_t i = 0; i < cc; ++i, pos += 4) p.header.csrc.push_back(be32(data + pos));
  if (p.hasExtension) {
    if (size < pos + 4) return false;
    p.extensionProfile = be16(data + pos);
    size_t words = be16(data + pos + 2);
    pos += 4;
    // The length counts words after the 4-byte extension header: a value of 2 means 8 bytes.
    if (size - pos < words * 4) return false;
    p.extension.assign(data + pos, data + pos + words * 4);
    pos += words * 4;
  }
  size_t end = size;
  if (padding) {
    // The last byte counts the padding including itself, so 0 is malformed. With size 20, pos 12
    // and pad 4, the payload is 4 bytes.
    size_t pad = data[size - 1];
    if (pad == 0 || pad > end - pos) return false;
    end -= pad;
  }
  p.payload.assign(data + pos, data + end);
  return true;
}

size_t RtpPacket::serializedSize() const {
  // An extension is rounded up to whole words: 5 bytes take 8, plus 4 of header.
  return 12 + 4 * header.csrc.size() + (hasExtension ? 4 + (extension.size() + 3) / 4 * 4 : 0) + payload.size();
}

size_t RtpPacket::serialize(uint8_t* out, size_t capacity) const {
  size_t need = serializedSize();
  // The CSRC count has only 4 bits on the wire, hence at most 15.
  if (!out || capacity < need || header.csrc.size() > 15) return 0;
  out[0] = static_cast<uint8_t>(0x80 | (hasExtension ? 0x10 : 0) | header.csrc.size());
  out[1] = static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
  put16(out + 2, header.sequence);
  put32(out + 4, header.timestamp);
  put32(out + 8, header.ssrc);
  size_t pos = 12;
  for (uint32_t c : header.csrc) {
    put32(out + pos, c);
    pos += 4;
  }
  if (hasExtension) {
    size_t words = (extension.size() + 3) / 4;
    put16(out + pos, extensionProfile);
    put16(out + pos + 2, static_cast<uint16_t>(words));
    pos += 4;
    std::memset(out + pos, 0, words * 4);
    if (!extension.empty()) std::memcpy(out + pos, extension.data(), extension.size());
    pos += words * 4;
  }
  if (!payload.empty()) std::memcpy(out + pos, payload.data(), payload.size());
  return need;
}

std::vector<uint8_t> RtpPacket::serialize() const {
  std::vector<uint8_t> out(serializedSize());
  // A refused packet writes 0 bytes, so the result is then empty.
  out.resize(serialize(out.data(), out.size()));
  return out;
}

bool looksLikeRtcp(const uint8_t* data, size_t size) {
  return data && size >= 8 && (data[0] >> 6) == 2 && data[1] >= 200 && data[1] <= 211;
}

}  // namespace media
