// Incoming requests wait for the application: nothing is answered until
// it accepts or rejects the session; a session dropped unanswered gets 480.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "stack/sip/SipAgent.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/binding/SipSocketPeer.h"

namespace {

struct Client {
  stack::SipAgent agent{stack::AgentConfig{}};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> finals;

  void send(const char* method, uint16_t port, const std::string& body = {}) {
    agent.runSync([&] {
      std::string uri = "sip:alice@127.0.0.1:" + std::to_string(port);
      auto request = agent.newRequest(method, uri, "<sip:bob@127.0.0.1>", "<" + uri + ">");
      if (!body.empty()) request->setBody(body, "text/plain");
      agent.sendRequest(std::move(request), {"127.0.0.1", port, stack::TransportKind::kUdp},
                        [this](int status, const stack::Message*) {
                          if (status < 200) return;
                          std::lock_guard<std::mutex> lock(mutex);
                          finals.push_back(status);
                          changed.notify_all();
                        });
    });
  }
  int waitFinal(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !finals.empty(); });
    return finals.empty() ? 0 : finals.back();
  }
};

class IncomingRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<SipStack>(&recorder_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    stack_->setLocalIP("127.0.0.1");
    ASSERT_TRUE(stack_->start());
    ASSERT_TRUE(client_.agent.start());
    stack_->core()->exec([&] { port_ = stack_->core()->agent()->transport().localPort(); });
  }
  void TearDown() override {
    recorder_.clearTaken();
    stack_.reset();
    client_.agent.stop();
  }

  stacktest::EventRecorder recorder_;
  std::unique_ptr<SipStack> stack_;
  Client client_;
  uint16_t port_ = 0;
};

TEST_F(IncomingRequestTest, MessageWaitsUntilAccepted) {
  recorder_.setOnIncoming([](SipSession*, const stacktest::RecordedEvent&) {});  // keep, do not answer
  client_.send("MESSAGE", port_, "hello");
  auto event = recorder_.waitFor([](const auto& e) { return e.kind == "messaging" && e.type == tsip_i_request; });
  ASSERT_TRUE(event);
  EXPECT_EQ(event->body, "hello");
  EXPECT_EQ(client_.waitFinal(400), 0);  // nothing answered yet
  auto* session = static_cast<MessagingSession*>(recorder_.taken(0));
  ASSERT_TRUE(session->accept());
  EXPECT_EQ(client_.waitFinal(3000), 200);
  EXPECT_FALSE(session->accept());  // answered once only
}

TEST_F(IncomingRequestTest, RejectCarriesTheResponseLine) {
  recorder_.setOnIncoming([](SipSession* session, const stacktest::RecordedEvent&) {
    ActionConfig config;
    config.setResponseLine(486, "Busy Here");
    static_cast<OptionsSession*>(session)->reject(&config);
  });
  client_.send("OPTIONS", port_);
  EXPECT_EQ(client_.waitFinal(3000), 486);
}

TEST_F(IncomingRequestTest, ADroppedSessionIsAnswered480) {
  // The recorder keeps the session; dropping it must not leave the peer waiting.
  client_.send("MESSAGE", port_, "anyone?");
  ASSERT_TRUE(recorder_.waitFor([](const auto& e) { return e.kind == "messaging" && e.type == tsip_i_request; }));
  recorder_.clearTaken();
  EXPECT_EQ(client_.waitFinal(3000), 480);
}

TEST_F(IncomingRequestTest, UnknownMethodsAreRefused) {
  client_.send("REFER", port_);
  EXPECT_EQ(client_.waitFinal(3000), 501);
}

// Methods we implement, of a dialog we do not have: 481, not 501.
TEST_F(IncomingRequestTest, RequestsOfAnUnknownDialogGet481) {
  for (const char* method : {"UPDATE", "PRACK", "BYE"}) {
    {
      std::lock_guard<std::mutex> lock(client_.mutex);
      client_.finals.clear();
    }
    client_.send(method, port_);
    EXPECT_EQ(client_.waitFinal(3000), 481) << method;
  }
}

// The same INVITE (From tag, Call-ID, CSeq) again on another branch while
// the call rings: it came by two paths, and only the first is served
// (RFC 3261 8.2.2.2); a new INVITE of another call still rings.
TEST_F(IncomingRequestTest, AnInviteThatComesAgainByAnotherPathGets482) {
  recorder_.setOnIncoming([](SipSession*, const stacktest::RecordedEvent&) {});  // let it ring
  stacktest::SipSocketPeer peer(false, port_);
  ASSERT_TRUE(peer.ok());
  auto invite = [&](const std::string& branch, const std::string& callId) {
    return "INVITE sip:alice@127.0.0.1:" + std::to_string(port_) +
           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK" + branch +
           "\r\nFrom: <sip:bob@127.0.0.1>;tag=b1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " + callId +
           "\r\nCSeq: 7 INVITE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  };
  // The first answer of each of the INVITEs, in turn.
  auto firstAnswer = [&](const std::string& branch, const std::string& callId) {
    if (!peer.send(invite(branch, callId))) return std::string("(not sent)");
    stacktest::SocketAnswer answer;
    bool closed = false;
    while (peer.receive(&answer, &closed, std::chrono::milliseconds(3000))) {
      if (answer.callId == callId && answer.statusLine.find("Ringing") == std::string::npos) return answer.statusLine;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(firstAnswer("one", "merged1"), "SIP/2.0 100 Trying");
  EXPECT_EQ(firstAnswer("two", "merged1"), "SIP/2.0 482 Loop Detected");
  EXPECT_EQ(firstAnswer("three", "merged2"), "SIP/2.0 100 Trying");
  // Two calls reached the application, the merged INVITE none.
  ASSERT_TRUE(recorder_.waitFor([calls = 0](const stacktest::RecordedEvent& e) mutable {
    return e.kind == "invite" && e.type == tsip_i_newcall && ++calls == 2;
  }));
  EXPECT_EQ(recorder_.count([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }), 2u);
}

}  // namespace
