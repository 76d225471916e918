// STUN and ICE switched on, with a STUN server of the test's own that says
// every socket is seen at a public address (203.0.113.7) as a NAT would:
// each REGISTER asks it from the SIP socket; a call's offer carries the
// media's host and server-reflexive candidates with our ICE credentials;
// a peer's connectivity check on the media port is answered, signed with
// the password the offer gave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "engine/sip/NgnAVSession.h"
#include "stack/binding/CallSession.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tests/support/LoopbackSocket.h"

namespace {

using stacktest::RecordedEvent;

constexpr char kPublicIp[] = "203.0.113.7";
constexpr uint16_t kPublicPortShift = 10000;

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Answers every binding request with the sender's port shifted at the
// public address, and counts who asked.
class LyingStunServer {
 public:
  LyingStunServer() {
    fd_ = testsupport::bindLoopback(SOCK_DGRAM, &port_);
    thread_ = std::thread([this] { run(); });
  }
  ~LyingStunServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::multiset<uint16_t> askers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return askers_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t in[1500];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t got = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 20 || read16(in) != 0x0001) continue;
      uint16_t asker = ntohs(from.sin_port);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        askers_.insert(asker);
      }
      uint8_t out[32] = {0x01, 0x01, 0x00, 0x0C};
      std::memcpy(out + 4, in + 4, 16);
      uint8_t attr[12] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01};
      uint16_t port = static_cast<uint16_t>(asker + kPublicPortShift) ^ 0x2112;
      attr[6] = static_cast<uint8_t>(port >> 8);
      attr[7] = static_cast<uint8_t>(port);
      in_addr address{};
      inet_pton(AF_INET, kPublicIp, &address);
      uint32_t x = ntohl(address.s_addr) ^ 0x2112A442;
      for (int i = 0; i < 4; ++i) attr[8 + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
      std::memcpy(out + 20, attr, sizeof attr);
      sendto(fd_, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::multiset<uint16_t> askers_;
};

class StunPeerTest : public enginetest::SipPeerFixture {
 protected:
  void TearDown() override {
    // The next suite's calls go without candidates.
    MediaSessionMgr::defaultsSetIceEnabled(false);
    MediaSessionMgr::defaultsSetStunServer("", 0);
    enginetest::SipPeerFixture::TearDown();
  }
};

TEST_F(StunPeerTest, RegistrationAndCallAskTheStunServerAndAnswerChecks) {
  LyingStunServer stun;
  account("alice");
  config_->setBoolWithKey(NATT_USE_STUN, true);
  config_->setBoolWithKey(NATT_USE_ICE, true);
  config_->setStringWithKey(NATT_STUN_SERVER, "127.0.0.1");
  config_->setIntWithKey(NATT_STUN_PORT, stun.port());
  ASSERT_EQ(sip_->registerIdentity(), 1);
  ASSERT_TRUE(waitRegistration(REGISTRATION_OK)) << peer_->log();
  ASSERT_TRUE(env_.runUntil([&] { return !stun.askers().empty(); }, platform::seconds(5)))
      << "the REGISTER did not ask the STUN server";
  uint16_t sipPort = *stun.askers().begin();

  // A refresh of the registration asks again.
  size_t before = stun.askers().count(sipPort);
  ASSERT_EQ(sip_->registerIdentity(), 1);
  ASSERT_TRUE(env_.runUntil([&] { return stun.askers().count(sipPort) > before; }, platform::seconds(5)));

  // The call's offer: host and server-reflexive candidates, credentials.
  startBob();
  bob_->recorder.setOnIncoming([](SipSession* session, const RecordedEvent&) {
    if (auto* call = dynamic_cast<CallSession*>(session)) call->accept();
  });
  auto av = NgnAVSession::makeAudioCallWithRemoteParty("bob", sip_->getSipStack());
  ASSERT_TRUE(av);
  auto offered = bob_->recorder.waitFor([](const RecordedEvent& e) {
    return e.kind == "invite" && e.type == tsip_i_newcall;
  });
  ASSERT_TRUE(offered) << peer_->log();
  // Checks come once the media runs: the call answered.
  ASSERT_TRUE(waitPosted([&](const enginetest::Posted& p) {
    auto e = p.as<NgnInviteEventArgs>();
    return e && e->eventType() == INVITE_EVENT_CONNECTED && e->sessionId() == av->getId();
  }));
  const std::string& sdp = offered->body;
  std::smatch host, reflexive, password;
  ASSERT_TRUE(std::regex_search(sdp, host, std::regex("a=candidate:1 1 UDP \\d+ 127\\.0\\.0\\.1 (\\d+) typ host")))
      << sdp;
  uint16_t mediaPort = static_cast<uint16_t>(std::stoi(host[1]));
  ASSERT_TRUE(std::regex_search(
      sdp, reflexive, std::regex("a=candidate:2 1 UDP \\d+ 203\\.0\\.113\\.7 (\\d+) typ srflx raddr 127\\.0\\.0\\.1 rport (\\d+)")))
      << sdp;
  // The stand-in's public port is the media port shifted in 16 bits (a
  // media port above 55535 wraps round).
  EXPECT_EQ(std::stoi(reflexive[1]), static_cast<uint16_t>(mediaPort + kPublicPortShift));
  EXPECT_EQ(std::stoi(reflexive[2]), mediaPort);
  EXPECT_TRUE(stun.askers().count(mediaPort)) << "the media port asked the STUN server itself";
  ASSERT_TRUE(std::regex_search(sdp, password, std::regex("a=ice-pwd:(\\S+)"))) << sdp;
  EXPECT_TRUE(std::regex_search(sdp, std::regex("a=ice-ufrag:\\S+"))) << sdp;

  // A connectivity check on the media port is answered: our address,
  // signed with the offer's password, with a fingerprint.
  uint16_t checkerPort = 0;
  int checker = testsupport::bindLoopback(SOCK_DGRAM, &checkerPort);
  uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  sockaddr_in media{};
  media.sin_family = AF_INET;
  media.sin_port = htons(mediaPort);
  media.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint8_t answer[512];
  ssize_t got = 0;
  for (int tries = 0; tries < 20 && got <= 0; ++tries) {
    sendto(checker, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&media), sizeof media);
    pollfd p{checker, POLLIN, 0};
    if (poll(&p, 1, 250) > 0) got = recv(checker, answer, sizeof answer, 0);
  }
  close(checker);
  ASSERT_EQ(got, 20 + 12 + 24 + 8) << "address, integrity, fingerprint";
  EXPECT_EQ(read16(answer), 0x0101);
  EXPECT_EQ(std::memcmp(answer + 8, request + 8, 12), 0) << "its transaction";
  EXPECT_EQ(read16(answer + 20), 0x0020);
  EXPECT_EQ(static_cast<uint16_t>(read16(answer + 26) ^ 0x2112), checkerPort);
  // The integrity covers the message before it, its length counting it.
  uint8_t signedPart[44];
  std::memcpy(signedPart, answer, sizeof signedPart - 12);
  signedPart[2] = 0;
  signedPart[3] = 12 + 24;
  std::string key = password[1];
  unsigned digestLength = 0;
  uint8_t digest[EVP_MAX_MD_SIZE];
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), signedPart, 32, digest, &digestLength);
  EXPECT_EQ(read16(answer + 32), 0x0008);
  EXPECT_EQ(std::memcmp(answer + 36, digest, 20), 0) << "signed with the offer's ice-pwd";
  uint32_t crc = static_cast<uint32_t>(crc32(0, answer, 56)) ^ 0x5354554e;
  EXPECT_EQ(read16(answer + 56), 0x8028);
  EXPECT_EQ(static_cast<uint32_t>(answer[60]) << 24 | answer[61] << 16 | answer[62] << 8 | answer[63], crc);

  ASSERT_TRUE(av->hangUpCall());
}

}  // namespace
