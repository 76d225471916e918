// The presence server of the local peers behind a real kamailio that
// restarts and forgets every registration: once a user's REGISTER puts him
// back, his watchers see his last status again within a probe's time (not
// at his client's next refresh minutes later); one who unregisters shows
// offline and stays so; one whose client dies without a word (killed) shows
// offline once the registrar's pings go unanswered, while one who answers
// them stays online.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stack/sip/DigestAuth.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/WaitFor.h"
#include "tools/room-standin/RoomServer.h"
#include "tools/room-standin/SipText.h"

namespace {

using namespace std::chrono_literals;
using rooms::SipMessage;
using Clock = std::chrono::steady_clock;

constexpr char kXml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>";

// A user agent on a UDP socket of its own, driven from the test's thread:
// it answers every request 200 and keeps the presence pushes it got.
class PresenceUser {
 public:
  PresenceUser(std::string name, uint16_t registrar) : name_(std::move(name)), registrar_(registrar) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~PresenceUser() { close(fd_); }
  PresenceUser(const PresenceUser&) = delete;
  PresenceUser& operator=(const PresenceUser&) = delete;

  // Reads what came within `wait`: requests answered, responses returned.
  std::optional<SipMessage> pump(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) return std::nullopt;
    auto m = SipMessage::parse(std::string_view(buffer, static_cast<size_t>(n)));
    if (!m) return std::nullopt;
    if (!m->isRequest) return m;
    if (m->header("x-status") == "1") pushes.push_back(m->body);
    std::string answer = rooms::buildResponse(*m, 200, "OK", "u" + name_);
    sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    return std::nullopt;
  }

  // Sends a request to the registrar; its final response (nullopt after 3 s).
  std::optional<SipMessage> request(const std::string& method, const std::string& uri, const std::string& to,
                                    const std::string& extra, const std::string& body = "") {
    std::string n = std::to_string(++cseq_);
    std::string text = method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) +
                       ";branch=z9hG4bK" + name_ + n + stack::randomToken() + ";rport\r\nMax-Forwards: 70\r\n" +
                       "From: <sip:" + name_ + "@127.0.0.1>;tag=" + name_ + n + "\r\nTo: <" + to + ">\r\n" +
                       "Call-ID: " + name_ + "-" + stack::randomToken() + "\r\nCSeq: " + n + " " + method + "\r\n" +
                       "Contact: <sip:" + name_ + "@127.0.0.1:" + std::to_string(port_) + ">\r\n" + extra +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sockaddr_in to4{};
    to4.sin_family = AF_INET;
    to4.sin_port = htons(registrar_);
    to4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to4), sizeof to4);
    auto end = Clock::now() + 3s;
    while (Clock::now() < end) {
      auto m = pump(100ms);
      if (m && m->status >= 200 && m->header("call-id") == SipMessage::parse(text)->header("call-id")) return m;
    }
    return std::nullopt;
  }

  // REGISTER with the password "secret" (`expires` 0 unregisters); the final status.
  int registerFor(int expires) {
    std::string extra = "Expires: " + std::to_string(expires) + "\r\n";
    std::string aor = "sip:" + name_ + "@127.0.0.1";
    auto first = request("REGISTER", "sip:127.0.0.1", aor, extra);
    if (!first || first->status != 401) return first ? first->status : 0;
    auto challenge = stack::parseDigestChallenge(first->header("www-authenticate"));
    if (!challenge) return 0;
    stack::Credentials credentials;
    credentials.username = name_;
    credentials.password = "secret";
    auto answer = stack::digestAnswer(*challenge, "REGISTER", "sip:127.0.0.1", credentials, 1, stack::randomToken());
    if (!answer) return 0;
    auto second = request("REGISTER", "sip:127.0.0.1", aor, extra + "Authorization: " + *answer + "\r\n");
    return second ? second->status : 0;
  }

  // The client's own status and question, watching `id`; the answer's body.
  std::string tell(const std::string& status, const std::string& note, const std::string& id) {
    std::string body = std::string(kXml) + "<e type=\"broadcast\" status=\"" + status + "\" status_string=\"" + note +
                       "\" uid=\"" + name_ + "\">" + id + ",</e><e type=\"get\">" + id + ",</e></root>";
    std::string extra = "X-Status: 1\r\nContent-Type: text/plain\r\n";
    auto answer = request("OPTIONS", "sip:127.0.0.1", "sip:127.0.0.1", extra, body);
    // The registrar relays it only from the user it names: once more with
    // the answer to its challenge.
    if (answer && answer->status == 407) {
      auto challenge = stack::parseDigestChallenge(answer->header("proxy-authenticate"));
      if (!challenge) return "";
      stack::Credentials credentials;
      credentials.username = name_;
      credentials.password = "secret";
      auto proof = stack::digestAnswer(*challenge, "OPTIONS", "sip:127.0.0.1", credentials, 1, stack::randomToken());
      if (!proof) return "";
      answer = request("OPTIONS", "sip:127.0.0.1", "sip:127.0.0.1", extra + "Proxy-Authorization: " + *proof + "\r\n",
                       body);
    }
    return answer ? answer->body : "";
  }

  std::vector<std::string> pushes;

 private:
  std::string name_;
  uint16_t registrar_;
  int fd_ = -1;
  uint16_t port_ = 0;
  int cseq_ = 0;
};

class PresencePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/presence-peer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    uint16_t roomPort = stacktest::freeLoopbackPort();
    ASSERT_NE(roomPort, 0);
    options_.rooms = options_.presence = "127.0.0.1:" + std::to_string(roomPort);
    options_.dir = dir_;
    std::string error;
    registrar_ = stacktest::KamailioPeer::start(options_, &error);
    ASSERT_NE(registrar_, nullptr) << error;
    options_.port = registrar_->port();
    rooms_ = std::make_unique<rooms::RoomServer>(
        rooms::RoomServer::Options{"127.0.0.1", roomPort, "800", "127.0.0.1:" + std::to_string(options_.port)},
        rooms::RoomServer::Reports{});
    ASSERT_TRUE(rooms_->start(&error)) << error;
    alice_ = std::make_unique<PresenceUser>("alice", options_.port);
    bob_ = std::make_unique<PresenceUser>("bob", options_.port);
  }
  void TearDown() override {
    if (rooms_) rooms_->stop();
    registrar_.reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // Both users answer what comes while waiting for `cond`.
  template <typename F>
  bool until(F cond, std::chrono::milliseconds limit) {
    return testsupport::waitFor(
        [&] {
          if (alice_) alice_->pump(0ms);
          bob_->pump(0ms);
          return cond();
        },
        limit, 5ms);
  }

  static std::string pushed(const std::string& uid, const std::string& status, const std::string& note) {
    return std::string(kXml) + "<e uid=\"" + uid + "\" status=\"" + status + "\" status_string=\"" + note + "\"/></root>";
  }
  bool bobWasPushed(const std::string& body) const {
    for (const auto& p : bob_->pushes)
      if (p == body) return true;
    return false;
  }

  std::string dir_;
  stacktest::KamailioOptions options_;
  std::unique_ptr<stacktest::KamailioPeer> registrar_;
  std::unique_ptr<rooms::RoomServer> rooms_;
  std::unique_ptr<PresenceUser> alice_, bob_;
};

TEST_F(PresencePeerTest, AfterARegistrarRestartAUserIsShownAgainAsSoonAsHeIsRegisteredAgain) {
  ASSERT_EQ(alice_->registerFor(600), 200) << registrar_->log();
  ASSERT_EQ(bob_->registerFor(600), 200);
  alice_->tell("1", "in the lab", "bob");
  EXPECT_EQ(bob_->tell("0", "", "alice"), pushed("alice", "1", "in the lab"));

  // The registrar restarts with an empty location table: the presence
  // server finds both gone.
  registrar_.reset();
  std::string error;
  registrar_ = stacktest::KamailioPeer::start(options_, &error);
  ASSERT_NE(registrar_, nullptr) << error;
  ASSERT_TRUE(until([&] { return rooms_->presenceOf("alice") == "255" && rooms_->presenceOf("bob") == "255"; }, 15s));

  // Bob's refresh REGISTER puts him back (his client is not told of the
  // restart and says nothing more).
  ASSERT_EQ(bob_->registerFor(600), 200);
  ASSERT_TRUE(until([&] { return rooms_->presenceOf("bob") == "0"; }, 10s)) << "Bob is shown again";

  // Alice's refresh REGISTER: Bob sees her busy "in the lab" within seconds.
  bob_->pushes.clear();
  ASSERT_EQ(alice_->registerFor(600), 200);
  auto back = Clock::now();
  EXPECT_TRUE(until([&] { return bobWasPushed(pushed("alice", "1", "in the lab")); }, 8s))
      << "Bob's dot for Alice stays offline";
  EXPECT_LT(Clock::now() - back, 8s);

  // Alice signs out: Bob sees her offline, and she stays offline.
  bob_->pushes.clear();
  ASSERT_EQ(alice_->registerFor(0), 200);
  EXPECT_TRUE(until([&] { return bobWasPushed(pushed("alice", "255", "")); }, 10s));
  bob_->pushes.clear();
  until([] { return false; }, 7s);
  EXPECT_EQ(rooms_->presenceOf("alice"), "255");
  EXPECT_TRUE(bob_->pushes.empty()) << bob_->pushes.front();
}

TEST_F(PresencePeerTest, AKilledClientIsShownOfflineWithinTheRegistrarsPingTimeout) {
  ASSERT_EQ(alice_->registerFor(600), 200) << registrar_->log();
  ASSERT_EQ(bob_->registerFor(600), 200);
  alice_->tell("0", "", "bob");
  EXPECT_EQ(bob_->tell("0", "", "alice"), pushed("alice", "0", ""));
  // Both answer the registrar's pings for a while: nobody is dropped.
  bob_->pushes.clear();
  until([] { return false; }, 12s);
  EXPECT_EQ(rooms_->presenceOf("alice"), "0");
  EXPECT_TRUE(bob_->pushes.empty()) << bob_->pushes.front();

  // Alice's client is killed: its socket closes, nothing is unregistered.
  alice_.reset();
  auto killed = Clock::now();
  ASSERT_TRUE(until([&] { return bobWasPushed(pushed("alice", "255", "")); }, 50s))
      << "Bob's dot for a dead Alice stays online; " << registrar_->log();
  EXPECT_LT(Clock::now() - killed, 45s);
  // Bob, whose client answers, is kept: a ping's timeout after Alice's.
  until([] { return false; }, 10s);
  EXPECT_EQ(rooms_->presenceOf("bob"), "0");
}

}  // namespace
