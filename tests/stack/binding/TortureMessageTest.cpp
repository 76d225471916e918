// The torture messages of RFC 4475 sent to a running stack, with the
// program's extensions installed, as a peer would send them: each as a UDP
// datagram and over a TCP connection. A valid request gets the answer its
// method asks for, an invalid one 400 (505 for another version) naming
// the fault, a response nothing; and the stack answers a plain OPTIONS
// after each, on the same connection when the framing held.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/binding/SipSocketPeer.h"
#include "tests/stack/support/TortureMessages.h"

namespace {

using stacktest::SipSocketPeer;
using stacktest::SocketAnswer;
using stacktest::TortureMessage;
using stacktest::TortureStream;

std::string filled(std::string text, const SipSocketPeer& peer) {
  stacktest::torture::replaceAll(text, "$SENTBY", "127.0.0.1:" + std::to_string(peer.port()));
  return text;
}

std::string probe(const SipSocketPeer& peer, uint16_t stackPort, const std::string& callId) {
  return "OPTIONS sip:alice@127.0.0.1:" + std::to_string(stackPort) + " SIP/2.0\r\nVia: SIP/2.0/" +
         (peer.stream() ? "TCP" : "UDP") + " 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK" + callId +
         "\r\nFrom: <sip:bob@127.0.0.1>;tag=b1\r\nTo: <sip:alice@127.0.0.1>\r\n"
         "Call-ID: " +
         callId + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

int statusOf(const std::string& statusLine) { return statusLine.size() >= 11 ? std::atoi(statusLine.c_str() + 8) : 0; }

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
    if (stream && m.stream == TortureStream::kDatagramOnly) continue;
    SCOPED_TRACE(std::string(m.name) + " (RFC 4475 " + m.section + ")");
    const std::string probeId = "probe" + std::to_string(++n) + "x" + std::to_string(getpid());
    auto peer = std::make_unique<SipSocketPeer>(stream, port_);
    ASSERT_TRUE(peer->ok());
    ASSERT_TRUE(peer->send(filled(m.text, *peer)));
    // Over a stream, a message nobody can answer (a response refused) or
    // whose framing is lost ends the connection: nothing after it can be
    // trusted.
    const bool stays = !stream || (m.stream == TortureStream::kOpen && (m.valid || m.status != 0));
    if (stays) {
      ASSERT_TRUE(peer->send(probe(*peer, port_, probeId)));
    }
    // Read until the probe is answered (or the stack closes the
    // connection): the answers to the message were sent before.
    std::vector<SocketAnswer> finals;
    bool closed = false;
    bool probeAnswered = false;
    SocketAnswer answer;
    while (!probeAnswered && peer->receive(&answer, &closed)) {
      if (answer.callId == probeId) {
        probeAnswered = statusOf(answer.statusLine) == 200;
      } else if (statusOf(answer.statusLine) >= 200 &&
                 std::none_of(finals.begin(), finals.end(), [&](const SocketAnswer& seen) {
                   return seen.callId == answer.callId && seen.statusLine == answer.statusLine;
                 })) {
        finals.push_back(answer);  // a retransmission counts once
      } else if (statusOf(answer.statusLine) < 100) {
        ADD_FAILURE() << "not an answer: " << answer.statusLine;
      }
    }
    if (!stays) {
      EXPECT_TRUE(closed) << "the stack kept a connection it could not trust";
      peer = std::make_unique<SipSocketPeer>(stream, port_);
      ASSERT_TRUE(peer->ok());
      ASSERT_TRUE(peer->send(probe(*peer, port_, probeId)));
      while (!probeAnswered && peer->receive(&answer, &closed)) probeAnswered = answer.callId == probeId;
    }
    EXPECT_TRUE(probeAnswered) << "the stack did not answer an OPTIONS after it";
    std::vector<int> expected;
    if (m.status != 0) expected.push_back(m.status);
    if (stream && m.secondStatus != 0) expected.push_back(m.secondStatus);
    std::vector<int> got;
    for (const SocketAnswer& a : finals) got.push_back(statusOf(a.statusLine));
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    std::string lines;
    for (const SocketAnswer& a : finals) lines += a.statusLine + " (" + a.cseq + "); ";
    EXPECT_EQ(got, expected) << lines;
    if (m.reason && !finals.empty()) {
      EXPECT_NE(finals[0].statusLine.find(m.reason), std::string::npos) << finals[0].statusLine;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, TortureMessageTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
