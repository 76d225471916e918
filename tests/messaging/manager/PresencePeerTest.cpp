// Presence in SIP OPTIONS against kamailio: once registered, the engine's
// presence service sends its status and asks for its contacts; the
// registrar's answer (marked "X-Status: 1") replaces the table with one
// event. A hostile presence body pushed to the engine in one datagram (by
// a presence server gone wrong: the registrar relays pushes from no one
// else) is refused, and the engine goes on answering.
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnPresenceService.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::test::PlatformTestEnv;

// A party outside the engine, at the address the registrar knows as the
// presence server's: one UDP socket on loopback that sends whole requests
// and reads the answers kamailio routes back to it.
class RawSipParty {
 public:
  RawSipParty() { fd_ = testsupport::bindLoopback(SOCK_DGRAM, &port_); }
  ~RawSipParty() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }

  // An OPTIONS for `user` at the registrar, marked "X-Status: 1", with `body`.
  bool sendOptions(uint16_t registrarPort, const std::string& user, const std::string& callId,
                   const std::string& body) {
    std::string request = "OPTIONS sip:" + user +
                          "@127.0.0.1 SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP 127.0.0.1:" +
                          std::to_string(port_) + ";branch=z9hG4bK" + callId +
                          ";rport\r\n"
                          "Max-Forwards: 70\r\n"
                          "From: <sip:mallory@127.0.0.1>;tag=" +
                          callId +
                          "\r\n"
                          "To: <sip:" +
                          user +
                          "@127.0.0.1>\r\n"
                          "Call-ID: " +
                          callId +
                          "\r\n"
                          "CSeq: 1 OPTIONS\r\n"
                          "X-Status: 1\r\n"
                          "Content-Type: text/plain\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(registrarPort);
    ssize_t sent = ::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(request.size());
  }

  // The status line of an answer that has arrived for `callId`, or "" (never waits).
  std::string answerFor(const std::string& callId) {
    char buffer[65536];
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      std::string answer(buffer, static_cast<size_t>(got));
      if (answer.find("Call-ID: " + callId) != std::string::npos) {
        answers_[callId] = answer.substr(0, answer.find("\r\n"));
      }
    }
    auto it = answers_.find(callId);
    return it == answers_.end() ? std::string() : it->second;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::map<std::string, std::string> answers_;
};

TEST(PresencePeerTest, TheRegistrarsAnswerFillsTheTableWithOneEvent) {
  PlatformTestEnv env{PlatformTestEnv::MainClock::Real};
  stacktest::KamailioOptions options;
  options.optionsReply = "X-Status: 1";
  options.optionsBody =
      R"(<root><e uid="0922" status="0" status_string="at my desk"/><e uid="0933" status="1"/></root>)";
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start(options, &error);
  ASSERT_NE(kamailio, nullptr) << error;

  NgnEngine::Options engineOptions;
  engineOptions.documents = env.home() / "Documents";
  std::filesystem::create_directories(engineOptions.documents);
  NgnEngine* engine = NgnEngine::resetInstance(engineOptions);
  engine->start();
  auto* config = engine->getConfigurationService();
  config->setStringWithKey(NETWORK_REALM, "127.0.0.1");
  config->setStringWithKey(IDENTITY_IMPI, "alice");
  config->setStringWithKey(IDENTITY_PASSWORD, "secret");
  config->setStringWithKey(NETWORK_PCSCF_HOST_2, "127.0.0.1");
  config->setIntWithKey(NETWORK_PCSCF_PORT, kamailio->port());
  config->setStringWithKey(NETWORK_TRANSPORT, "udp");
  config->setBoolWithKey(NATT_USE_STUN, false);

  std::vector<std::shared_ptr<NgnPresenceEventArgs>> events;
  auto& center = platform::NotificationCenter::defaultCenter();
  int tag = 0;
  center.addObserver(&tag, kNgnPresenceEventArgs_Name, [&](const platform::Notification& n) {
    if (auto e = n.objectAs<NgnPresenceEventArgs>()) events.push_back(e);
  });

  auto* presence = engine->getPresenceService();
  auto* sip = engine->getSipService();
  ASSERT_EQ(sip->registerIdentity(), 1);
  ASSERT_TRUE(env.runUntil([&] { return !events.empty(); }, platform::seconds(10))) << kamailio->log();
  EXPECT_TRUE(sip->isRegistered());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->eventType(), PRESENCE_EVENT_ALL_CHANGED);
  EXPECT_EQ(presence->getMyPresence(), NgnPresenceStatus_Online);
  auto desk = presence->getPresence("0922");
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->presenceStatus(), NgnPresenceStatus_Online);
  EXPECT_EQ(desk->note(), "at my desk");
  ASSERT_TRUE(presence->getPresence("sip:0933@127.0.0.1"));
  EXPECT_EQ(presence->getPresence("sip:0933@127.0.0.1")->presenceStatus(), NgnPresenceStatus_Busy);

  // A change of our own status goes out and is answered the same way.
  presence->setMyPresence(NgnPresenceStatus_Away, "back soon");
  ASSERT_TRUE(env.runUntil([&] { return events.size() == 2; }, platform::seconds(10)));
  EXPECT_EQ(events[1]->eventType(), PRESENCE_EVENT_ALL_CHANGED);

  center.removeObserver(&tag);
  sip->stop();
  NgnEngine::destroyInstance();
  env.runUntilIdle();
}

TEST(PresencePeerTest, ADeeplyNestedBodyInOneDatagramIsRefusedAndTheEngineGoesOn) {
  PlatformTestEnv env{PlatformTestEnv::MainClock::Real};
  RawSipParty mallory;
  ASSERT_TRUE(mallory.ok());
  stacktest::KamailioOptions options;
  options.users = "alice:secret echo:secret";
  options.presence = "127.0.0.1:" + std::to_string(mallory.port());  // its pushes go on to the users
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start(options, &error);
  ASSERT_NE(kamailio, nullptr) << error;

  NgnEngine::Options engineOptions;
  engineOptions.documents = env.home() / "Documents";
  std::filesystem::create_directories(engineOptions.documents);
  NgnEngine* engine = NgnEngine::resetInstance(engineOptions);
  engine->start();
  auto* config = engine->getConfigurationService();
  config->setStringWithKey(NETWORK_REALM, "127.0.0.1");
  config->setStringWithKey(IDENTITY_IMPI, "echo");
  config->setStringWithKey(IDENTITY_PASSWORD, "secret");
  config->setStringWithKey(NETWORK_PCSCF_HOST_2, "127.0.0.1");
  config->setIntWithKey(NETWORK_PCSCF_PORT, kamailio->port());
  config->setStringWithKey(NETWORK_TRANSPORT, "udp");
  config->setBoolWithKey(NATT_USE_STUN, false);
  auto* presence = engine->getPresenceService();
  auto* sip = engine->getSipService();
  ASSERT_EQ(sip->registerIdentity(), 1);
  ASSERT_TRUE(env.runUntil([&] { return sip->isRegistered(); }, platform::seconds(10))) << kamailio->log();

  // The attack: ~18,000 unclosed elements (~54 KB), under the SIP size limit.
  std::string deep;
  for (int i = 0; i < 18000; ++i) deep += "<a>";
  ASSERT_TRUE(mallory.sendOptions(kamailio->port(), "echo", "deep-1", deep));
  ASSERT_TRUE(env.runUntil([&] { return env.logContains("presence body refused: XML nested deeper than 256"); },
                           platform::seconds(10)))
      << kamailio->log();
  EXPECT_TRUE(env.runUntil([&] { return mallory.answerFor("deep-1") == "SIP/2.0 200 OK"; }, platform::seconds(5)));
  // The body reaches the log only as an excerpt.
  for (const auto& line : env.logLines()) EXPECT_LT(line.size(), 2048u);

  // Still up and still reading presence: an ordinary body is answered and applied.
  ASSERT_TRUE(mallory.sendOptions(kamailio->port(), "echo", "plain-2",
                                  R"(<root><e uid="0922" status="0" status_string="still here"/></root>)"));
  ASSERT_TRUE(env.runUntil([&] { return presence->getPresence("0922") != nullptr; }, platform::seconds(10)));
  EXPECT_EQ(presence->getPresence("0922")->note(), "still here");
  EXPECT_TRUE(env.runUntil([&] { return mallory.answerFor("plain-2") == "SIP/2.0 200 OK"; }, platform::seconds(5)));

  sip->stop();
  NgnEngine::destroyInstance();
  env.runUntilIdle();
}

}  // namespace
