// OPTIONS to a real kamailio on loopback over UDP, TCP and TLS, with and
// without digest authentication.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "stack/sip/SipAgent.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/support/KamailioSuite.h"
#include "tests/stack/support/ResponseOutcome.h"

namespace stack {
namespace {

using Outcome = stacktest::ResponseOutcome;

// Each test starts its own SipAgent and sends through options() to the one peer the suite holds in
// peer_, so the tests differ in agent settings and credentials, not in the server.
class KamailioOptionsTest : public stacktest::KamailioSuite<KamailioOptionsTest> {
 public:
  static stacktest::KamailioOptions kamailioOptions() {
    stacktest::KamailioOptions options;
    options.tls = true;
    // AnsweredOverUdpTcpAndTls expects the value after "X-Web: " back unchanged, so the two
    // strings must be edited together.
    options.optionsReply = "X-Web: http://web.example.com/service?x=1";
    return options;
  }

 protected:
  // A fatal failure here makes gtest skip the test body, which is why the tests use peer_ without
  // a check of their own; TearDown still runs.
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << error_;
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
    // Waiting comes after runSync() has returned, so whatever runs the lambda is not held up by
    // the wait for the response.
    int status = outcome.wait();
    if (xWeb) *xWeb = outcome.header("X-Web");
    return status;
  }
};

TEST_F(KamailioOptionsTest, AnsweredOverUdpTcpAndTls) {
  AgentConfig config;
  config.userAgent = "itulvex-test";
  config.transport.tls.caFile = peer_->caFile();
  SipAgent agent(config);
  ASSERT_TRUE(agent.start());
  for (TransportKind kind : {TransportKind::kUdp, TransportKind::kTcp, TransportKind::kTls}) {
    std::optional<std::string> xWeb;
    EXPECT_EQ(options(agent, kind, "", std::nullopt, &xWeb), 200) << transportName(kind) << "\n" << peer_->log();
    // An empty optional never equals a string, so a reply without the header fails here as well.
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
  // The handshake fails before any request can reach kamailio, so this status comes from the
  // agent's side and not from a reply.
  EXPECT_EQ(options(agent, TransportKind::kTls, ""), 503);
  agent.stop();
}

TEST_F(KamailioOptionsTest, DigestWithTheRightPasswordOnly) {
  SipAgent agent(AgentConfig{});
  ASSERT_TRUE(agent.start());
  EXPECT_EQ(options(agent, TransportKind::kUdp, "secure", Credentials{"alice", "secret"}), 200);
  EXPECT_EQ(options(agent, TransportKind::kTcp, "secure", Credentials{"alice", "secret"}), 200);
  EXPECT_EQ(options(agent, TransportKind::kUdp, "secure", Credentials{"alice", "wrong"}), 407);
  // With no credentials to answer the challenge, the 407 itself is the final outcome, the same as
  // for a wrong password.
  EXPECT_EQ(options(agent, TransportKind::kUdp, "secure"), 407);
  agent.stop();
}

}  // namespace
}  // namespace stack
