// OPTIONS to a real kamailio on loopback over UDP, TCP and TLS, with and
// without digest authentication.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "stack/sip/SipAgent.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/support/KamailioPeer.h"

namespace stack {
namespace {

struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  int status = 0;
  std::optional<std::string> xWeb;
  ResponseHandler handler() {
    return [this](int code, const SipMessage* response) {
      if (code < 200) return;
      std::lock_guard<std::mutex> lock(mutex);
      status = code;
      if (response) xWeb = response->headerValue("X-Web");
      changed.notify_all();
    };
  }
  int wait(int ms = 8000) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return status != 0; });
    return status;
  }
};

class KamailioOptionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stacktest::KamailioOptions options;
    options.tls = true;
    options.optionsReply = "X-Web: http://web.example.com/service?x=1";
    std::string error;
    peer_ = stacktest::KamailioPeer::start(options, &error).release();
    startError_ = error;
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << startError_;
    setDebugLevel(2);
  }
  void TearDown() override { setDebugLevel(3); }

  int options(SipAgent& agent, TransportKind kind, const std::string& user,
              std::optional<Credentials> credentials = std::nullopt, std::optional<std::string>* xWeb = nullptr) {
    uint16_t port = kind == TransportKind::kTls ? peer_->tlsPort() : peer_->port();
    Endpoint dest{"127.0.0.1", port, kind};
    Outcome outcome;
    agent.runSync([&] {
      std::string uri = "sip:" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(port);
      if (kind == TransportKind::kTls) uri += ";transport=tls";
      auto request = agent.newRequest("OPTIONS", uri, "<sip:alice@127.0.0.1>", "<" + uri + ">");
      request->addHeader("Contact", agent.contactUri("alice", kind));
      agent.sendRequest(std::move(request), dest, outcome.handler(), credentials);
    });
    int status = outcome.wait();
    if (xWeb) *xWeb = outcome.xWeb;
    return status;
  }

  static stacktest::KamailioPeer* peer_;
  static std::string startError_;
};

stacktest::KamailioPeer* KamailioOptionsTest::peer_ = nullptr;
std::string KamailioOptionsTest::startError_;

TEST_F(KamailioOptionsTest, AnsweredOverUdpTcpAndTls) {
  AgentConfig config;
  config.userAgent = "itulvex-test";
  config.transport.tls.caFile = peer_->caFile();
  SipAgent agent(config);
  ASSERT_TRUE(agent.start());
  for (TransportKind kind : {TransportKind::kUdp, TransportKind::kTcp, TransportKind::kTls}) {
    std::optional<std::string> xWeb;
    EXPECT_EQ(options(agent, kind, "", std::nullopt, &xWeb), 200) << transportName(kind) << "\n" << peer_->log();
    EXPECT_EQ(xWeb, "http://web.example.com/service?x=1") << transportName(kind);
  }
  agent.stop();
}

TEST_F(KamailioOptionsTest, TlsRefusesAServerOutsideOurCa) {
  AgentConfig config;
  // Verification against the system store: the test CA is not in it.
  config.transport.tls.verifyPeer = true;
  config.transport.tls.caFile = "/etc/ssl/certs/ca-certificates.crt";
  SipAgent agent(config);
  ASSERT_TRUE(agent.start());
  EXPECT_EQ(options(agent, TransportKind::kTls, ""), 503);
  agent.stop();
}

TEST_F(KamailioOptionsTest, DigestWithTheRightPasswordOnly) {
  SipAgent agent(AgentConfig{});
  ASSERT_TRUE(agent.start());
  EXPECT_EQ(options(agent, TransportKind::kUdp, "secure", Credentials{"alice", "secret"}), 200);
  EXPECT_EQ(options(agent, TransportKind::kTcp, "secure", Credentials{"alice", "secret"}), 200);
  EXPECT_EQ(options(agent, TransportKind::kUdp, "secure", Credentials{"alice", "wrong"}), 407);
  EXPECT_EQ(options(agent, TransportKind::kUdp, "secure"), 407);
  agent.stop();
}

}  // namespace
}  // namespace stack
