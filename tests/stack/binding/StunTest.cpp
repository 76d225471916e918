/*
 * Checks how STUN binding responses are read, first from fixed bytes and then in a real exchange
 * over loopback UDP. The parser gets the datagram, its length and the transaction id of the
 * request, and yields an address and port or nothing. In the exchange a thread plays the server
 * for one request and reports the sender's own address back in XORed form.
 */
#include "stack/binding/Stun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "tests/support/LoopbackSocket.h"

namespace {

// RFC 5769 2.2: a binding success response with XOR-MAPPED-ADDRESS
// 192.0.2.1:32853 (the SOFTWARE, MESSAGE-INTEGRITY and FINGERPRINT
// attributes are skipped over).
const uint8_t kRfc5769Response[] = {0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                                    0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74,
                                    0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01,
                                    0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99,
                                    0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b,
                                    0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

TEST(StunTest, ReadsXorMappedAddress) {
  auto mapped = binding::stunParseBindingResponse(kRfc5769Response, sizeof kRfc5769Response, kRfc5769Response + 8);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->first, "192.0.2.1");
  EXPECT_EQ(mapped->second, 32853);
}

TEST(StunTest, ReadsPlainMappedAddressAndRefusesOthers) {
  uint8_t response[32] = {0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42, 1,    2,    3,    4,    5,  6, 7, 8,
                          9,    10,   11,   12,   0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x13, 0x88, 10, 0, 0, 7};
  auto mapped = binding::stunParseBindingResponse(response, sizeof response, response + 8);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->first, "10.0.0.7");
  EXPECT_EQ(mapped->second, 5000);
  // A response whose transaction id differs from the one asked for is refused, even though its
  // attribute is well formed.
  uint8_t otherId[12] = {0};
  EXPECT_FALSE(binding::stunParseBindingResponse(response, sizeof response, otherId));
  // 19 bytes is one short of the fixed 20-byte STUN header.
  EXPECT_FALSE(binding::stunParseBindingResponse(response, 19, response + 8));
  response[3] = 0x40;  // attributes longer than the datagram
  EXPECT_FALSE(binding::stunParseBindingResponse(response, sizeof response, response + 8));
}

TEST(StunTest, AsksAServerAndReportsTheMappedAddress) {
  uint16_t port = 0;
  int fd = testsupport::bindLoopback(SOCK_DGRAM, &port);
  ASSERT_GE(fd, 0);
  // The socket is already bound, so a request that arrives before this thread reads waits in the
  // socket's queue.
  std::thread server([fd] {
    uint8_t request[1500];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // Bounds the wait, so that the join below returns even when no request comes.
    timeval tv{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t got = recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Also covers the -1 of a timed-out read.
    if (got < 20) return;
    uint8_t response[32];
    // Copying the request's header carries its magic cookie and transaction id into the response;
    // only the type and length are then overwritten.
    std::memcpy(response, request, 20);
    response[0] = 0x01;
    response[1] = 0x01;
    response[2] = 0;
    response[3] = 12;
    uint8_t attr[12] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01};
    // The port is XORed with the upper 16 bits of the magic cookie: 5000 (0x1388) would go out as
    // 0x329A.
    uint16_t mappedPort = ntohs(from.sin_port) ^ 0x2112;
    attr[6] = static_cast<uint8_t>(mappedPort >> 8);
    attr[7] = static_cast<uint8_t>(mappedPort);
    uint32_t ip = ntohl(from.sin_addr.s_addr) ^ 0x2112A442;
    for (int i = 0; i < 4; ++i) attr[8 + i] = static_cast<uint8_t>(ip >> (24 - 8 * i));
    std::memcpy(response + 20, attr, 12);
    sendto(fd, response, sizeof response, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  });
  auto mapped = binding::stunBindingRequest("127.0.0.1", port, "127.0.0.1", 2000);
  // Joined before the close, since the thread uses the descriptor, and before the assertion, which
  // may return early: destroying a joinable thread ends the program.
  server.join();
  close(fd);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->first, "127.0.0.1");
  // The test does not know which port the request was sent from, so it only asks for a nonzero
  // one.
  EXPECT_NE(mapped->second, 0);
}

}  // namespace
