// The torture messages of RFC 4475 sent to a running stack, with the
// program's extensions installed, as a peer would send them: each as a UDP
// datagram and over a TCP connection. A valid request gets the answer its
// method asks for, an invalid one 400 (505 for another version) naming
// the fault, a response nothing; and the stack answers a plain OPTIONS
// after each, on the same connection when the framing held.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/binding/TortureRun.h"

namespace {

using stacktest::TortureMessage;
using stacktest::TortureOutcome;

class TortureMessageTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The application takes OPTIONS and MESSAGE and declines calls.
    recorder_.setOnIncoming([](SipSession* session, const stacktest::RecordedEvent& event) {
      if (event.kind == "options") static_cast<OptionsSession*>(session)->accept();
      if (event.kind == "messaging") static_cast<MessagingSession*>(session)->accept();
      if (event.kind == "invite") static_cast<CallSession*>(session)->reject();
    });
    stack_ = std::make_unique<SipStack>(&recorder_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    stack_->setLocalIP("127.0.0.1");
    ASSERT_TRUE(stack_->start());
    stack_->core()->exec([&] { port_ = stack_->core()->agent()->transport().localPort(); });
  }
  void TearDown() override {
    recorder_.clearTaken();
    stack_.reset();
  }

  stacktest::EventRecorder recorder_;
  std::unique_ptr<SipStack> stack_;
  uint16_t port_ = 0;
};

TEST_P(TortureMessageTest, EachMessageGetsItsAnswerAndTheStackGoesOn) {
  const bool stream = GetParam();
  std::vector<TortureMessage> messages = stacktest::validTortureMessages();
  for (TortureMessage& m : stacktest::invalidTortureMessages()) messages.push_back(std::move(m));
  int n = 0;
  for (const TortureMessage& m : messages) {
    if (stream && m.stream == stacktest::TortureStream::kDatagramOnly) continue;
    SCOPED_TRACE(std::string(m.name) + " (RFC 4475 " + m.section + ")");
    const std::string probeId = "probe" + std::to_string(++n) + "x" + std::to_string(getpid());
    const TortureOutcome outcome = stacktest::sendTortureMessage(m, stream, port_, probeId);
    EXPECT_TRUE(outcome.probeAnswered) << "the stack did not answer an OPTIONS after it";
    EXPECT_EQ(outcome.connectionKept, stacktest::connectionStays(m, stream));
    std::string lines;
    for (const auto& a : outcome.finals) lines += a.statusLine + " (" + a.cseq + "); ";
    EXPECT_EQ(stacktest::statuses(outcome.finals), stacktest::expectedFinals(m, stream)) << lines;
    EXPECT_TRUE(outcome.strays.empty()) << outcome.strays.front();
    if (m.reason && !outcome.finals.empty()) {
      EXPECT_NE(outcome.finals[0].statusLine.find(m.reason), std::string::npos) << outcome.finals[0].statusLine;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, TortureMessageTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
