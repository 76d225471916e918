/*
 * Builds and reads STUN binding messages in memory; sending and receiving is left to the caller. A
 * client sends bindingRequest() and later hands the reply, with the 12 id bytes of that request,
 * to parseBindingResponse() to learn its address as the peer saw it. The answering side passes a
 * request and its sender to bindingSuccess(). Each parser goes through looksLikeStun() first, and
 * the later reads rely on the bounds it checked. Apart from a per-thread random generator there is
 * no shared state.
 */
#include "stack/media/StunMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nettle/hmac.h>

#include <cstring>
#include <random>

namespace media::stun {
namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint16_t kXorMappedAddressOld = 0x8020;
constexpr uint16_t kMessageIntegrity = 0x0008;
constexpr uint16_t kFingerprint = 0x8028;
constexpr uint32_t kFingerprintXor = 0x5354554e;
constexpr size_t kHeader = 20;

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}
// Overwrites the length field in place, so the header must already be in `m`. The length leaves
// out the 20 header bytes.
void setLength(std::vector<uint8_t>& m, size_t bodyLength) {
  m[2] = static_cast<uint8_t>(bodyLength >> 8);
  m[3] = static_cast<uint8_t>(bodyLength);
}

// CRC-32 (IEEE 802.3, reflected), as FINGERPRINT takes it.
uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::optional<std::pair<std::string, uint16_t>> readAddress(const uint8_t* value, size_t length, bool xored,
                                                            const uint8_t* header) {
  if (length < 8) return std::nullopt;
  uint8_t family = value[1];
  uint16_t port = read16(value + 2);
  // With the standard cookie 0x2112A442 the mask is 0x2112: a port sent as 0x329A becomes 0x1388,
  // which is 5000.
  if (xored) port ^= static_cast<uint16_t>(kMagicCookie >> 16);
  char text[INET6_ADDRSTRLEN] = {0};
  if (family == 0x01) {
    uint8_t addr[4];
    std::memcpy(addr, value + 4, 4);
    if (xored)
      for (int i = 0; i < 4; ++i) addr[i] ^= header[4 + i];
    inet_ntop(AF_INET, addr, text, sizeof text);
  } else if (family == 0x02 && length >= 20) {
    uint8_t addr[16];
    std::memcpy(addr, value + 4, 16);
    // Header bytes 4 to 19 are the cookie followed by the transaction id. IPv6 needs all 16 as its
    // mask, IPv4 only the four cookie bytes.
    if (xored)
      for (int i = 0; i < 16; ++i) addr[i] ^= header[4 + i];
    inet_ntop(AF_INET6, addr, text, sizeof text);
  } else {
    return std::nullopt;
  }
  return std::make_pair(std::string(text), port);
}

}  // namespace

bool looksLikeStun(const uint8_t* data, size_t size) {
  // The size test comes first because the reads after it need a full header. RTP version 2 packets
  // have the top bits 10 and fail the next test, which tells the two apart on a shared port. Bytes
  // after the stated length are accepted.
  return data && size >= kHeader && (data[0] & 0xC0) == 0 && read32(data + 4) == kMagicCookie &&
         (read16(data + 2) & 3) == 0 && read16(data + 2) + kHeader <= size;
}

bool isBindingRequest(const uint8_t* data, size_t size) {
  return looksLikeStun(data, size) && read16(data) == kBindingRequest;
}

std::vector<uint8_t> bindingRequest() {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::vector<uint8_t> m;
  put16(m, kBindingRequest);
  put16(m, 0);
  put32(m, kMagicCookie);
  // These bytes, at offset 8 to 19, are the transaction id; the caller keeps them to match the
  // reply.
  for (int i = 0; i < 12; ++i) m.push_back(static_cast<uint8_t>(random()));
  return m;
}

std::optional<std::pair<std::string, uint16_t>> parseBindingResponse(const uint8_t* data, size_t size,
                                                                     const uint8_t* transactionId) {
  if (!looksLikeStun(data, size) || read16(data) != kBindingSuccess ||
      std::memcmp(data + 8, transactionId, 12) != 0) {
    return std::nullopt;
  }
  size_t length = read16(data + 2);
  std::optional<std::pair<std::string, uint16_t>> mapped;
  size_t pos = kHeader;
  while (pos + 4 <= kHeader + length) {
    uint16_t type = read16(data + pos);
    size_t attrLength = read16(data + pos + 2);
    // An attribute that claims more than the message holds ends the scan; an address found before
    // it is still returned.
    if (pos + 4 + attrLength > kHeader + length) break;
    const uint8_t* value = data + pos + 4;
    if (type == kXorMappedAddress || type == kXorMappedAddressOld) {
      // A readable XOR address wins at once, while a plain one is only remembered in case no XOR
      // form follows.
      if (auto address = readAddress(value, attrLength, true, data)) return address;
    } else if (type == kMappedAddress && !mapped) {
      mapped = readAddress(value, attrLength, false, data);
    }
    // Values are padded to four bytes but the length field excludes the padding: a length of 5
    // advances by 4 + 8 = 12.
    pos += 4 + ((attrLength + 3) & ~size_t{3});
  }
  return mapped;
}

std::vector<uint8_t> bindingSuccess(const uint8_t* request, size_t size, const sockaddr_storage& from,
                                    const std::string& password) {
  if (!isBindingRequest(request, size)) return {};
  std::vector<uint8_t> m;
  put16(m, kBindingSuccess);
  put16(m, 0);
  m.insert(m.end(), request + 4, request + kHeader);  // the cookie and the transaction id
  // XOR-MAPPED-ADDRESS of the sender.
  if (from.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(from);
    put16(m, kXorMappedAddress);
    put16(m, 8);
    put16(m, 0x0001);
    put16(m, static_cast<uint16_t>(ntohs(in.sin_port) ^ (kMagicCookie >> 16)));
    // put32 writes big-endian, so the address is brought to host order before the XOR. The IPv6
    // branch works byte by byte and needs no swap.
    put32(m, ntohl(in.sin_addr.s_addr) ^ kMagicCookie);
  } else if (from.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
    put16(m, kXorMappedAddress);
    put16(m, 20);
    put16(m, 0x0002);
    put16(m, static_cast<uint16_t>(ntohs(in6.sin6_port) ^ (kMagicCookie >> 16)));
    for (int i = 0; i < 16; ++i) m.push_back(in6.sin6_addr.s6_addr[i] ^ request[4 + i]);
  } else {
    return {};
  }
  if (!password.empty()) {
    // The length counts the integrity attribute itself while it is computed.
    setLength(m, m.size() - kHeader + 24);
    hmac_sha1_ctx ctx;
    hmac_sha1_set_key(&ctx, password.size(), reinterpret_cast<const uint8_t*>(password.data()));
    hmac_sha1_update(&ctx, m.size(), m.data());
    uint8_t digest[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&ctx, sizeof digest, digest);
    put16(m, kMessageIntegrity);
    put16(m, SHA1_DIGEST_SIZE);
    m.insert(m.end(), digest, digest + sizeof digest);
  }
  // The 8 bytes are the fingerprint attribute, added to the length before the CRC because the CRC
  // covers the header. The IPv4 case ends at 36 + 8 = 44, or 12 + 8 = 20 without a password.
  // Nothing may be appended after the fingerprint.
  setLength(m, m.size() - kHeader + 8);
  uint32_t fingerprint = crc32(m.data(), m.size()) ^ kFingerprintXor;
  put16(m, kFingerprint);
  put16(m, 4);
  put32(m, fingerprint);
  return m;
}

}  // namespace media::stun
