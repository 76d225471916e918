// A registrar that goes silent without closing its connection: kamailio
// frozen with SIGSTOP while we are registered over TCP. The unanswered
// keep-alive ends the flow within one interval, reported as the lost
// connection (702); once kamailio runs again a new REGISTER succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::RecordedEvent;

constexpr int kIntervalSeconds = 2;
constexpr int kRegistered = 901;
constexpr int kConnectionLost = 702;

bool dialog(const RecordedEvent& e, int code) { return e.kind == "dialog" && e.code == code; }

class KamailioKeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    peer_ = stacktest::KamailioPeer::start({}, &error);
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

TEST_F(KamailioKeepAliveTest, AFrozenRegistrarIsNoticedWithinOneInterval) {
  stack_ = std::make_unique<SipStack>(&recorder_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  stack_->setPassword("secret");
  stack_->setProxyCSCF("127.0.0.1", peer_->port(), "tcp", "ipv4");
  ASSERT_TRUE(stack_->start());
  registration_ = std::make_unique<RegistrationSession>(stack_.get());
  ASSERT_TRUE(registration_->register_());
  ASSERT_TRUE(recorder_.waitFor([](const RecordedEvent& e) { return dialog(e, kRegistered); })) << peer_->log();

  // Answered pings keep the flow: nothing is lost over two intervals while
  // kamailio runs (it answers the pings).
  EXPECT_FALSE(recorder_.waitFor([](const RecordedEvent& e) { return dialog(e, kConnectionLost); },
                                 2 * kIntervalSeconds * 1000));

  ASSERT_TRUE(peer_->signal(SIGSTOP));
  auto frozen = std::chrono::steady_clock::now();
  auto lost =
      recorder_.waitFor([](const RecordedEvent& e) { return dialog(e, kConnectionLost); }, 4 * kIntervalSeconds * 1000);
  ASSERT_TRUE(lost) << "a frozen registrar went unnoticed";
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - frozen);
  EXPECT_LE(took.count(), kIntervalSeconds * 1000 + 500) << "noticed after " << took.count() << " ms";

  ASSERT_TRUE(peer_->signal(SIGCONT));
  const auto accepted = [](const RecordedEvent& e) { return e.kind == "registration" && e.code == 200; };
  size_t before = recorder_.count(accepted);
  ASSERT_TRUE(registration_->register_());
  EXPECT_TRUE(testsupport::waitFor([&] { return recorder_.count(accepted) > before; })) << peer_->log();
}

}  // namespace
