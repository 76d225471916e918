// A registrar that goes silent without closing anything: kamailio frozen
// with SIGSTOP while we are registered, over TCP (pinged) and over UDP (it
// answers the STUN keep-alives, as an edge serving clients behind NATs
// does). The unanswered keep-alive is the lost flow (702) within about one
// interval; the REGISTER the owner sends then gets no answer either, and
// the registration ends (408) within seconds, not after the REGISTER's
// whole transaction time. Once kamailio runs again a new REGISTER succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::RecordedEvent;

constexpr int kIntervalSeconds = 2;
constexpr int kRegistered = 901;
constexpr int kTerminated = 903;
constexpr int kConnectionLost = 702;

bool dialog(const RecordedEvent& e, int code) { return e.kind == "dialog" && e.code == code; }

long long msSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

class KamailioKeepAliveTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    stacktest::KamailioOptions options;
    options.natClients = true;  // answers STUN on its SIP port
    std::string error;
    peer_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_NE(peer_, nullptr) << error;
    SipStack::setValue("KeepAlivesInterval", kIntervalSeconds);
  }
  void TearDown() override {
    if (peer_) peer_->signal(SIGCONT);
    registration_.reset();
    stack_.reset();
    SipStack::setValue("KeepAlivesInterval", 30);
  }

  stacktest::EventRecorder recorder_;
  std::unique_ptr<stacktest::KamailioPeer> peer_;
  std::unique_ptr<SipStack> stack_;
  std::unique_ptr<RegistrationSession> registration_;
};

TEST_P(KamailioKeepAliveTest, AFrozenRegistrarIsNoticedAndReportedWithinSeconds) {
  std::string transport = GetParam();
  stack_ = std::make_unique<SipStack>(&recorder_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  stack_->setPassword("secret");
  stack_->setProxyCSCF("127.0.0.1", peer_->port(), transport.c_str(), "ipv4");
  ASSERT_TRUE(stack_->start());
  registration_ = std::make_unique<RegistrationSession>(stack_.get());
  ASSERT_TRUE(registration_->register_());
  ASSERT_TRUE(recorder_.waitFor([](const RecordedEvent& e) { return dialog(e, kRegistered); })) << peer_->log();

  // Answered keep-alives keep the flow: nothing is lost over two intervals
  // while kamailio runs.
  EXPECT_FALSE(recorder_.waitFor([](const RecordedEvent& e) { return dialog(e, kConnectionLost); },
                                 2 * kIntervalSeconds * 1000));

  ASSERT_TRUE(peer_->signal(SIGSTOP));
  auto frozen = std::chrono::steady_clock::now();
  auto lost =
      recorder_.waitFor([](const RecordedEvent& e) { return dialog(e, kConnectionLost); }, 4 * kIntervalSeconds * 1000);
  ASSERT_TRUE(lost) << "a frozen registrar went unnoticed";
  // TCP: a ping every half interval, its pong awaited for the other half.
  // UDP: a keep-alive every interval, its answer awaited for half of one.
  long long bound = transport == "tcp" ? kIntervalSeconds * 1000 + 500 : kIntervalSeconds * 1500 + 500;
  EXPECT_LE(msSince(frozen), bound) << "noticed after " << msSince(frozen) << " ms";

  // What the owner does on 702: register again. Still frozen, so the
  // registration ends, which the user sees as "Not registered".
  auto reported = std::chrono::steady_clock::now();
  ASSERT_TRUE(registration_->register_());
  auto ended = recorder_.waitFor([](const RecordedEvent& e) { return dialog(e, kTerminated); }, 14000);
  ASSERT_TRUE(ended) << "the registration outlived a frozen registrar";
  // Ended by the REGISTER's short answer time after a lost flow, or over
  // TCP by the new connection's own unanswered ping, whichever comes first.
  EXPECT_LE(msSince(reported), 10000) << "ended " << msSince(reported) << " ms after the lost flow";

  ASSERT_TRUE(peer_->signal(SIGCONT));
  size_t before = recorder_.count([](const RecordedEvent& e) { return dialog(e, kRegistered); });
  ASSERT_TRUE(registration_->register_());
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return recorder_.count([](const RecordedEvent& e) { return dialog(e, kRegistered); }) > before; }))
      << peer_->log();
}

INSTANTIATE_TEST_SUITE_P(Transports, KamailioKeepAliveTest, ::testing::Values("tcp", "udp"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
