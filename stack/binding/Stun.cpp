/*
 * Asks a STUN server which address it sees for us: a request goes out on a socket of its own, is
 * repeated with growing waits until the deadline, and the replies are parsed until one yields an
 * address. The transaction id ties the steps together: it is written into the request and handed
 * to the parser, so stray datagrams and answers to other queries are passed over. Calls share no
 * state.
 */
#include "stack/binding/Stun.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "stack/sip/StackLog.h"
#include "stack/sip/Transport.h"

namespace binding {
namespace {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint16_t kXorMappedAddressOld = 0x8020;

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Byte 1 of the value is the family, bytes 2-3 the port, and the address starts at byte 4; hence
// the minimum lengths 8 (IPv4) and 20 (IPv6). `header` must be the start of the whole message,
// because the mask for the XOR form is read from it.
std::optional<std::pair<std::string, uint16_t>> readAddress(const uint8_t* value, size_t length, bool xored,
                                                            const uint8_t* header) {
  if (length < 8) return std::nullopt;
  uint8_t family = value[1];
  uint16_t port = read16(value + 2);
  // The port is masked with the cookie's upper half, 0x2112: 0x3326 on the wire means 0x1234, port
  // 4660.
  if (xored) port ^= static_cast<uint16_t>(kMagicCookie >> 16);
  char text[INET6_ADDRSTRLEN] = {0};
  if (family == 0x01) {
    uint8_t addr[4];
    std::memcpy(addr, value + 4, 4);
    if (xored) {
      for (int i = 0; i < 4; ++i) addr[i] ^= header[4 + i];  // the magic cookie
    }
    inet_ntop(AF_INET, addr, text, sizeof text);
  } else if (family == 0x02 && length >= 20) {
    uint8_t addr[16];
    std::memcpy(addr, value + 4, 16);
    if (xored) {
      for (int i = 0; i < 16; ++i) addr[i] ^= header[4 + i];  // cookie and transaction id
    }
    inet_ntop(AF_INET6, addr, text, sizeof text);
  } else {
    return std::nullopt;
  }
  return std::make_pair(std::string(text), port);
}

}  // namespace

std::optional<std::pair<std::string, uint16_t>> stunParseBindingResponse(const uint8_t* data, size_t size,
                                                                         const uint8_t* transactionId) {
  if (!data || size < 20 || read16(data) != kBindingSuccess || read32(data + 4) != kMagicCookie ||
      std::memcmp(data + 8, transactionId, 12) != 0) {
    return std::nullopt;
  }
  size_t length = read16(data + 2);
  // The length field leaves out the 20-byte header. A datagram cut short is refused here, so the
  // loop below can rely on the length alone as its bound.
  if (length + 20 > size) return std::nullopt;
  std::optional<std::pair<std::string, uint16_t>> mapped;
  size_t pos = 20;
  while (pos + 4 <= 20 + length) {
    uint16_t type = read16(data + pos);
    size_t attrLength = read16(data + pos + 2);
    // An attribute claiming more bytes than the message has ends the walk; an address found before
    // it is still returned.
    if (pos + 4 + attrLength > 20 + length) break;
    const uint8_t* value = data + pos + 4;
    if (type == kXorMappedAddress || type == kXorMappedAddressOld) {
      if (auto address = readAddress(value, attrLength, true, data)) return address;  // preferred
    } else if (type == kMappedAddress && !mapped) {
      mapped = readAddress(value, attrLength, false, data);
    }
    // Values are padded to a multiple of four, but the length counts only the real bytes: length 5
    // takes 8, so the next attribute starts 12 bytes on.
    pos += 4 + ((attrLength + 3) & ~size_t{3});
  }
  return mapped;
}

void stunMakeBindingRequest(uint8_t (&request)[20]) {
  std::memset(request, 0, sizeof request);
  request[0] = kBindingRequest >> 8;
  request[1] = kBindingRequest & 0xFF;
  request[4] = 0x21;
  request[5] = 0x12;
  request[6] = 0xA4;
  request[7] = 0x42;
  RAND_bytes(request + 8, 12);
}

std::optional<std::pair<std::string, uint16_t>> stunBindingRequest(const std::string& host, uint16_t port,
                                                                   const std::string& localIp, int timeoutMs,
                                                                   int family) {
  sockaddr_storage server{};
  socklen_t serverLength = 0;
  if (!stack::resolveEndpoint(host, port, &server, &serverLength, family)) {
    if (family != AF_UNSPEC && stack::resolveEndpoint(host, port, &server, &serverLength)) {
      bool v4 = family == AF_INET;
      STACK_ERROR("The STUN server '%s' has no %s address (the IP version is %s)", host.c_str(), v4 ? "IPv4" : "IPv6",
                  v4 ? "ipv4" : "ipv6");
    } else {
      STACK_ERROR("Cannot resolve the STUN server '%s'", host.c_str());
    }
    return std::nullopt;
  }
  int fd = socket(server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t localLength = 0;
  // With an empty or unresolvable `localIp`, or one of the other family, the socket stays unbound
  // and the system picks the source address. Port 0 asks for any free port.
  if (!localIp.empty() && stack::resolveEndpoint(localIp, 0, &local, &localLength) &&
      local.ss_family == server.ss_family) {
    bind(fd, reinterpret_cast<sockaddr*>(&local), localLength);
  }
  uint8_t request[20];
  stunMakeBindingRequest(request);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int wait = 250;  // doubled on each retransmission, as RFC 5389 7.2.1
  std::optional<std::pair<std::string, uint16_t>> result;
  while (!result && std::chrono::steady_clock::now() < deadline) {
    // Each retransmission carries the same transaction id, so a late answer to an earlier copy
    // still counts.
    sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&server), serverLength);
    auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(wait));
    // Capped: a poll cut short can bring us back here many times before the
    // deadline, and the doubling must not overflow.
    wait = std::min(wait * 2, 16000);
    // Stays in the round until its wait is over, so an unrelated datagram does not cause an early
    // resend. With `timeoutMs` 1000 the first three rounds start near 0, 250 and 750 ms, and the
    // deadline cuts the third to 250 ms.
    while (!result) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t buffer[1500];
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got > 0) result = stunParseBindingResponse(buffer, static_cast<size_t>(got), request + 8);
    }
  }
  close(fd);
  if (!result) STACK_WARN("No STUN answer from %s:%u", host.c_str(), port);
  return result;
}

}  // namespace binding
