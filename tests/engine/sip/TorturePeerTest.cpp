// The torture messages of RFC 4475 sent to the client itself: the engine
// signed in at kamailio on loopback, each message sent straight to its SIP
// port over UDP and over TCP, as a hostile or odd peer would. The client
// answers each: 400 naming the fault of what the grammar refuses, 481 for
// a request of a dialog it does not have; 403 for what the test's socket
// starts outside its dialogs, the application hearing of none of it: over
// UDP it is not the registrar's port, and over TCP its connection is not
// the one the client opened to the registrar, though it comes from the
// registrar's own address. It keeps answering a plain OPTIONS after each
// (with 403), and stays registered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sip/NgnSipStack.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tests/stack/binding/TortureRun.h"

namespace {

using stacktest::TortureMessage;
using stacktest::TortureOutcome;

class TorturePeerTest : public enginetest::SipPeerFixture {
 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    // The test's application takes every message, as the shell does once
    // it is stored: only then is it answered 200.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnMessagingEventArgs_Name, [](const platform::Notification& n) {
          auto args = n.objectAs<NgnMessagingEventArgs>();
          if (args && args->confirmation()) args->confirmation()->confirm();
        });
  }
  uint16_t clientPort() {
    SipStack* stack = sip_->getSipStack() ? sip_->getSipStack()->getStack() : nullptr;
    return stack ? stack->boundLocalPort() : 0;
  }
};

// What a request the application would have answered (taken 200, a call
// declined 603, an unknown method 501) gets when it comes from the test's
// socket outside any dialog: 403. Other answers are the grammar's or
// the dialogs', whoever sends.
int fromAStranger(const TortureMessage& m, int status) {
  if (status != 200 && status != 603 && status != 501) return status;
  auto parsed = stack::Message::parse(m.text.data(), m.text.size());
  bool inDialog = parsed && parsed->headerParamValue("To", "tag").has_value();
  return inDialog ? status : 403;
}

TEST_F(TorturePeerTest, TheClientAnswersEachMessageAndStaysRegistered) {
  registerAs("alice");
  const uint16_t port = clientPort();
  ASSERT_NE(port, 0);
  std::vector<TortureMessage> messages = stacktest::validTortureMessages();
  for (TortureMessage& m : stacktest::invalidTortureMessages()) messages.push_back(std::move(m));
  int n = 0;
  for (const bool stream : {false, true}) {
    for (const TortureMessage& m : messages) {
      if (stream && m.stream == stacktest::TortureStream::kDatagramOnly) continue;
      SCOPED_TRACE(std::string(m.name) + " (RFC 4475 " + m.section + ")" + (stream ? " over TCP" : " over UDP"));
      const std::string probeId = "probe" + std::to_string(++n) + "x" + std::to_string(getpid());
      const TortureOutcome outcome =
          stacktest::sendTortureMessage(m, stream, port, probeId, [this] { env_.runUntilIdle(); }, 403);
      EXPECT_TRUE(outcome.probeAnswered) << "the client did not answer an OPTIONS after it";
      EXPECT_EQ(outcome.connectionKept, stacktest::connectionStays(m, stream));
      EXPECT_TRUE(outcome.strays.empty()) << outcome.strays.front();
      std::vector<int> expected = stacktest::expectedFinals(m, stream);
      std::vector<int> got = stacktest::statuses(outcome.finals);
      std::string lines;
      for (const auto& a : outcome.finals) lines += a.statusLine + " (" + a.cseq + "); ";
      for (int& status : expected) status = fromAStranger(m, status);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected) << lines;
      EXPECT_TRUE(outcome.provisional.empty()) << "a stranger's call rang";
      if (m.reason && !outcome.finals.empty()) {
        EXPECT_NE(outcome.finals[0].statusLine.find(m.reason), std::string::npos) << outcome.finals[0].statusLine;
      }
    }
  }
  env_.runUntilIdle();
  EXPECT_TRUE(sip_->isRegistered());
}

}  // namespace
