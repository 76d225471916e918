// A client stopped (SIGSTOP, a laptop's lid closed) longer than a caller's
// INVITE transaction lives, then continued: the INVITE that waited all that
// time in its socket is from a caller who gave up long ago (the proxy
// answered 408 meanwhile). It is answered 408 and rings nothing, but the
// application hears of it as a call missed (who called, when, 408); a call
// placed after the wake-up rings as usual.
//
// The stop is the stack's signalling thread held busy: the socket fills as
// it would while the process is stopped, and the kernel stamps each arrival.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "stack/binding/CallMedia.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/binding/SipSocketPeer.h"
#include "tests/stack/support/LoopbackParty.h"

namespace {

using stacktest::LoopbackParty;
using stacktest::RecordedEvent;
using stacktest::SipSocketPeer;
using stacktest::SocketAnswer;

std::string staleInvite(uint16_t port, uint16_t from, const std::string& callId) {
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\n";
  std::string me = "127.0.0.1:" + std::to_string(from);
  return "INVITE sip:bob@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me +
         ";branch=z9hG4bK" + callId + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:carol@127.0.0.1>;tag=carol\r\n"
         "To: <sip:bob@127.0.0.1>\r\nCall-ID: " + callId + "@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:carol@" + me +
         ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The first answer of at least `atLeast` to the INVITE of `callId`.
std::string answerTo(SipSocketPeer& socket, const std::string& callId, int atLeast) {
  SocketAnswer answer;
  bool closed = false;
  while (socket.receive(&answer, &closed, std::chrono::milliseconds(5000))) {
    if (answer.callId.rfind(callId, 0) == 0 && std::stoi(answer.statusLine.substr(8, 3)) >= atLeast)
      return answer.statusLine;
  }
  return "(none)";
}

TEST(StaleInviteTest, AnInviteThatWaitedLongerThanItsTransactionLivesDoesNotRing) {
  binding::setCallMediaFactory(binding::standInCallMedia);
  LoopbackParty bob{"bob"};
  ASSERT_TRUE(bob.start());
  SipSocketPeer carol(false, bob.port);
  ASSERT_TRUE(carol.ok());

  auto rang = [](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_newcall; };
  // Stopped for a little longer than the INVITE's 32 s; carol calls at once.
  std::thread stopped([&] { bob.stack->core()->exec([] { std::this_thread::sleep_for(std::chrono::seconds(34)); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto called = std::chrono::system_clock::now();
  ASSERT_TRUE(carol.send(staleInvite(bob.port, carol.port(), "stale")));
  stopped.join();

  EXPECT_EQ(answerTo(carol, "stale", 200), "SIP/2.0 408 Request Timeout");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(bob.recorder.count(rang), 0u) << "a call its caller gave up on long ago rang";
  // Missed all the same: from carol, when she called, with the 408.
  auto missed = bob.recorder.waitFor(
      [](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_stale_call; }, 2000);
  ASSERT_TRUE(missed) << "the call carol gave up on left no trace";
  EXPECT_EQ(missed->code, 408);
  EXPECT_NE(missed->headers["From"].find("sip:carol@127.0.0.1"), std::string::npos) << missed->headers["From"];
  EXPECT_LT(std::chrono::abs(missed->arrived - called), std::chrono::seconds(2)) << "stamped when it came";

  // Awake, a new call rings.
  ASSERT_TRUE(carol.send(staleInvite(bob.port, carol.port(), "fresh")));
  EXPECT_EQ(answerTo(carol, "fresh", 180), "SIP/2.0 180 Ringing");
  EXPECT_EQ(bob.recorder.count(rang), 1u);
  EXPECT_EQ(bob.recorder.count([](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_stale_call; }), 1u)
      << "a call that rang is no call missed unread";
  bob.recorder.clearTaken();
  binding::setCallMediaFactory(nullptr);
}

}  // namespace
