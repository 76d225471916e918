// Requests that do not belong where they claim to, sent from a raw socket:
// a BYE (or re-INVITE) with the call's Call-ID but a wrong tag is answered
// 481 and the call goes on; overlapping re-INVITEs are each answered, 491
// while one is pending; a CANCEL that names another INVITE ends nothing. A
// stack that goes through an outbound proxy refuses with 403 what comes
// outside its dialogs from anyone else (and tells the application nothing),
// while the same request through the proxy is taken. Our own INVITE coming
// back to us (a call to oneself) is a call of its own, answered at once.
// A connected call asks its peer now and then whether it is still there and
// ends when the peer no longer knows the call.
//
// The far end is a bare agent; the strangers are raw sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "stack/binding/ActionConfig.h"
#include "stack/binding/CallMedia.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/InviteDialog.h"
#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/binding/SipSocketPeer.h"
#include "tests/stack/support/LoopbackParty.h"
#include "tests/stack/support/RawPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::LoopbackParty;
using stacktest::RawPeer;
using stacktest::RecordedEvent;
using stacktest::SipSocketPeer;
using stacktest::SocketAnswer;

const char* const kAnswerSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n";

// What a raw request of the call's dialog needs: the call's Call-ID, our
// (alice's) From value with its tag, and where she listens.
struct Dialog {
  std::string callId;
  std::string aliceFrom;  // "<sip:alice@...>;tag=..."
  std::string aliceTag;
  std::string bobTo;  // "<sip:bob@...>"
};

// `method` inside the dialog, as bob would send it, from the raw socket
// `from`; `fromTag` and `toTag` as given (bob's and alice's when right).
std::string inDialog(const std::string& method, const Dialog& d, uint16_t alicePort, uint16_t from,
                     const std::string& fromTag, const std::string& toTag, int cseq, const std::string& body = {}) {
  std::string text = method + " sip:alice@127.0.0.1:" + std::to_string(alicePort) + " SIP/2.0\r\n";
  text += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from) + ";branch=z9hG4bK" + method + std::to_string(cseq) +
          "x" + std::to_string(from) + ";rport\r\n";
  text += "Max-Forwards: 70\r\n";
  text += "From: " + d.bobTo + ";tag=" + fromTag + "\r\n";
  text += "To: " + d.aliceFrom.substr(0, d.aliceFrom.find(";tag=")) + ";tag=" + toTag + "\r\n";
  text += "Call-ID: " + d.callId + "\r\n";
  text += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
  text += "Contact: <sip:bob@127.0.0.1:" + std::to_string(from) + ">\r\n";
  if (!body.empty()) text += "Content-Type: application/sdp\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return text;
}

// A request outside any dialog from `from` to `user` at `port`.
std::string outOfDialog(const std::string& method, uint16_t port, uint16_t from, const std::string& extra,
                        const std::string& body, const std::string& type) {
  std::string me = "127.0.0.1:" + std::to_string(from);
  std::string text = method + " sip:carol@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n";
  text += "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bKstranger" + method + ";rport\r\n";
  text += "Max-Forwards: 70\r\n";
  text += "From: \"Bob Baker\" <sip:0102@127.0.0.1>;tag=stranger\r\n";
  text += "To: <sip:carol@127.0.0.1>\r\n";
  text += "Call-ID: stranger-" + method + "@127.0.0.1\r\n";
  text += "CSeq: 1 " + method + "\r\n";
  text += "Contact: <sip:0102@" + me + ">\r\n" + extra;
  if (!body.empty()) text += "Content-Type: " + type + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return text;
}

// The final answer (status line) the socket gets to a request of `cseq`.
std::string finalAnswer(SipSocketPeer& socket, const std::string& cseq) {
  SocketAnswer answer;
  bool closed = false;
  while (socket.receive(&answer, &closed, std::chrono::milliseconds(8000))) {
    if (answer.cseq == cseq && answer.statusLine.compare(8, 1, "1") != 0) return answer.statusLine;
  }
  return "(none)";
}

class StrangerRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binding::setCallMediaFactory(binding::standInCallMedia);
    ASSERT_TRUE(bob_.start());
    ASSERT_TRUE(alice_.start());
    // bob answers every new call, with his tag "bob1".
    bob_.setCustom([this](int id, const stack::Message& request) {
      if (request.method() != "INVITE" || request.headerParamValue("To", "tag")) return false;
      auto tagged = request.clone();
      osip_to_set_tag(tagged->raw()->to, osip_strdup("bob1"));
      auto ok = stack::Message::newResponse(*tagged, 200, "OK");
      ok->addHeader("Contact", "<" + bob_.uri() + ">");
      ok->setBody(kAnswerSdp, "application/sdp");
      ok->touched();
      bob_.agent.transactions().respond(id, std::move(ok));
      return true;
    });
  }
  void TearDown() override {
    binding::setPeerProbeInterval(15000);
    binding::setCallMediaFactory(nullptr);
  }

  // alice's call to bob, connected; its dialog as a stranger would copy it.
  Dialog connect(CallSession& call) {
    size_t before = bob_.received("INVITE").size();
    std::string bob = "sip:bob@127.0.0.1:" + std::to_string(bob_.port);
    EXPECT_TRUE(call.callAudio(bob.c_str()));
    EXPECT_TRUE(dialog(call, tsip_event_code_dialog_connected));
    auto invites = bob_.received("INVITE");
    Dialog d;
    if (invites.size() <= before) return d;
    const auto& invite = *invites[before];
    d.callId = *invite.headerValue("Call-ID");
    d.aliceFrom = *invite.headerValue("From");
    d.aliceTag = *invite.headerParamValue("From", "tag");
    d.bobTo = *invite.headerValue("To");
    return d;
  }
  std::optional<RecordedEvent> dialog(CallSession& call, int code, int timeoutMs = 10000) {
    return alice_.recorder.waitFor(
        [&](const RecordedEvent& e) { return e.kind == "dialog" && e.code == code && e.session == call.getId(); },
        timeoutMs);
  }
  size_t ended(CallSession& call) {
    return alice_.recorder.count([&](const RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
    });
  }

  RawPeer bob_;
  LoopbackParty alice_{"alice"};
};

TEST_F(StrangerRequestTest, RequestsWithAWrongTagGet481AndTheCallGoesOn) {
  CallSession call(alice_.stack.get());
  Dialog d = connect(call);
  ASSERT_FALSE(d.callId.empty());
  SipSocketPeer stranger(false, alice_.port);
  ASSERT_TRUE(stranger.ok());

  const struct {
    const char* method;
    const char* fromTag;
    std::string toTag;
  } cases[] = {
      {"BYE", "bob1", "not-alices"},  // the right Call-ID and From tag, a wrong To tag
      {"BYE", "not-bobs", d.aliceTag},  // a wrong From tag
      {"BYE", "bob1", ""},              // none of ours: outside any dialog
      {"INVITE", "not-bobs", d.aliceTag},
      {"INFO", "bob1", "not-alices"},
      {"OPTIONS", "not-bobs", d.aliceTag},
  };
  int cseq = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " from tag " + c.fromTag + ", to tag " + c.toTag);
    std::string text = inDialog(c.method, d, alice_.port, stranger.port(), c.fromTag, c.toTag, ++cseq,
                                std::string(c.method) == "INVITE" ? kAnswerSdp : "");
    if (c.toTag.empty()) {
      size_t tag = text.find(";tag=\r\n");
      text.erase(tag, 5);
    }
    ASSERT_TRUE(stranger.send(text));
    EXPECT_EQ(finalAnswer(stranger, std::to_string(cseq) + " " + c.method),
              "SIP/2.0 481 Call/Transaction Does Not Exist");
  }
  EXPECT_EQ(ended(call), 0u) << "a stranger's BYE ended the call";

  // The BYE of the dialog, whoever sends it, ends it.
  ASSERT_TRUE(stranger.send(inDialog("BYE", d, alice_.port, stranger.port(), "bob1", d.aliceTag, ++cseq)));
  EXPECT_EQ(finalAnswer(stranger, std::to_string(cseq) + " BYE"), "SIP/2.0 200 OK");
  EXPECT_TRUE(dialog(call, tsip_event_code_dialog_terminated));
}

TEST_F(StrangerRequestTest, OverlappingReinvitesAreEachAnswered491WhilePending) {
  CallSession call(alice_.stack.get());
  Dialog d = connect(call);
  ASSERT_FALSE(d.callId.empty());
  SipSocketPeer peer(false, alice_.port);
  ASSERT_TRUE(peer.ok());

  // A burst of re-INVITEs, none acknowledged: the first is taken, every
  // other one is answered 491 while the first's 2xx waits for its ACK.
  constexpr int kBurst = 60;
  for (int i = 0; i < kBurst; ++i)
    ASSERT_TRUE(peer.send(inDialog("INVITE", d, alice_.port, peer.port(), "bob1", d.aliceTag, 10 + i, kAnswerSdp)));
  std::map<std::string, std::string> finals;  // CSeq -> status line
  SocketAnswer answer;
  bool closed = false;
  while (finals.size() < static_cast<size_t>(kBurst) && peer.receive(&answer, &closed, std::chrono::seconds(8))) {
    if (answer.statusLine.compare(8, 1, "1") == 0) continue;
    finals.emplace(answer.cseq, answer.statusLine);  // the first of each (the 2xx is sent again)
  }
  ASSERT_EQ(finals.size(), static_cast<size_t>(kBurst)) << "some re-INVITEs got no final answer";
  EXPECT_EQ(finals["10 INVITE"], "SIP/2.0 200 OK");
  for (int i = 1; i < kBurst; ++i) {
    std::string cseq = std::to_string(10 + i) + " INVITE";
    EXPECT_EQ(finals[cseq], "SIP/2.0 491 Request Pending") << cseq;
  }

  // Acknowledged, the next one is taken; the call is up throughout.
  std::string ack = inDialog("ACK", d, alice_.port, peer.port(), "bob1", d.aliceTag, 10);
  ASSERT_TRUE(peer.send(ack));
  int next = 10 + kBurst;
  bool taken = false;
  for (int tries = 0; tries < 20 && !taken; ++tries, ++next) {
    ASSERT_TRUE(peer.send(inDialog("INVITE", d, alice_.port, peer.port(), "bob1", d.aliceTag, next, kAnswerSdp)));
    std::string status = finalAnswer(peer, std::to_string(next) + " INVITE");
    taken = status == "SIP/2.0 200 OK";
    if (!taken) {
      ASSERT_EQ(status, "SIP/2.0 491 Request Pending");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_TRUE(taken) << "after its ACK a re-INVITE is taken again";
  EXPECT_EQ(ended(call), 0u);
  ASSERT_TRUE(call.hangup());
}

TEST_F(StrangerRequestTest, ACancelOfAnotherInviteEndsNothing) {
  // bob calls alice, who lets it ring.
  alice_.recorder.interestingHeaders.push_back("Call-ID");
  bob_.invite(alice_.port, {});
  auto incoming = alice_.recorder.waitFor([](const RecordedEvent& e) { return e.kind == "invite" && e.type == 0; });
  ASSERT_TRUE(incoming);
  std::string callId = incoming->headers["Call-ID"];
  std::string from = incoming->headers["From"];
  ASSERT_FALSE(callId.empty());
  // A stranger names bob's call (Call-ID, From and CSeq) but not his INVITE's
  // branch: 481, and the call still rings.
  SipSocketPeer stranger(false, alice_.port);
  ASSERT_TRUE(stranger.ok());
  std::string cancel = "CANCEL sip:bob@127.0.0.1:" + std::to_string(alice_.port) +
                       " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(stranger.port()) +
                       ";branch=z9hG4bKnotbobs;rport\r\nMax-Forwards: 70\r\nFrom: " + from +
                       "\r\nTo: <sip:bob@127.0.0.1:" + std::to_string(alice_.port) + ">\r\nCall-ID: " + callId +
                       "\r\nCSeq: 1 CANCEL\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(stranger.send(cancel));
  EXPECT_EQ(finalAnswer(stranger, "1 CANCEL"), "SIP/2.0 481 Call/Transaction Does Not Exist");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(alice_.recorder.count([](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated;
  }),
            0u)
      << "a stranger's CANCEL ended the call";
  EXPECT_EQ(bob_.count(487), 0u);
  alice_.recorder.clearTaken();
}

TEST_F(StrangerRequestTest, ThroughAProxyOnlyTheProxyStartsAnything) {
  // carol goes through an outbound proxy (a bare agent that takes what she
  // sends); she answers what reaches her.
  RawPeer proxy;
  ASSERT_TRUE(proxy.start());
  LoopbackParty carol("carol");
  carol.stack->setProxyCSCF("127.0.0.1", proxy.port, "udp", "ipv4");
  ASSERT_TRUE(carol.start());
  carol.recorder.setOnIncoming([](SipSession* session, const RecordedEvent& e) {
    if (e.kind == "messaging") static_cast<MessagingSession*>(session)->accept();
    if (e.kind == "options") static_cast<OptionsSession*>(session)->accept();
  });
  auto heard = [&](const char* kind) {
    return carol.recorder.count([&](const RecordedEvent& e) { return e.kind == kind && e.type == 0; });
  };

  SipSocketPeer stranger(false, carol.port);
  ASSERT_TRUE(stranger.ok());
  const struct {
    const char* method;
    const char* extra;
    const char* body;
    const char* type;
    const char* kind;  // what carol's application would hear
  } cases[] = {
      {"MESSAGE", "", "hello from Bob", "text/plain", "messaging"},
      {"INVITE", "", kAnswerSdp, "application/sdp", "invite"},
      {"OPTIONS", "X-Replace: 127.0.0.2\r\n", "", "", "options"},
      {"SUBSCRIBE", "Event: presence\r\n", "", "", "subscription"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_TRUE(stranger.send(outOfDialog(c.method, carol.port, stranger.port(), c.extra, c.body, c.type)));
    EXPECT_EQ(finalAnswer(stranger, std::string("1 ") + c.method), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(heard(c.kind), 0u) << "the application heard of a stranger's " << c.method;
  }

  // The same MESSAGE through the proxy reaches carol.
  proxy.agent.runSync([&] {
    auto message = proxy.agent.newRequest("MESSAGE", carol.uri("carol"), "\"Bob Baker\" <sip:0102@127.0.0.1>",
                                          "<sip:carol@127.0.0.1>");
    message->setBody("hello from Bob", "text/plain");
    proxy.agent.sendRequest(std::move(message), {"127.0.0.1", carol.port, stack::TransportKind::kUdp},
                            proxy.recorder());
  });
  EXPECT_TRUE(proxy.wait([&] { return !proxy.responses.empty(); }));
  EXPECT_EQ(proxy.count(200), 1u);
  // The answer may leave before the recorder has written down what carol heard.
  EXPECT_TRUE(proxy.wait([&] { return heard("messaging") >= 1u; }));
  EXPECT_EQ(heard("messaging"), 1u);
  carol.recorder.clearTaken();
}

// Through a proxy, a call's requests come from the proxy: a stranger who
// copied the Call-ID and both tags neither ends the call nor moves its
// media (403, nothing heard), and the same BYE through the proxy ends it.
TEST_F(StrangerRequestTest, ThroughAProxyOnlyTheCallsPathSpeaksInsideIt) {
  RawPeer proxy;
  ASSERT_TRUE(proxy.start());
  // The proxy answers carol's call as bob would, naming itself the target.
  proxy.setCustom([&proxy](int id, const stack::Message& request) {
    if (request.method() != "INVITE" || request.headerParamValue("To", "tag")) return false;
    auto tagged = request.clone();
    osip_to_set_tag(tagged->raw()->to, osip_strdup("bob1"));
    auto ok = stack::Message::newResponse(*tagged, 200, "OK");
    ok->addHeader("Contact", "<" + proxy.uri() + ">");
    ok->setBody(kAnswerSdp, "application/sdp");
    ok->touched();
    proxy.agent.transactions().respond(id, std::move(ok));
    return true;
  });
  LoopbackParty carol("carol");
  carol.stack->setProxyCSCF("127.0.0.1", proxy.port, "udp", "ipv4");
  ASSERT_TRUE(carol.start());
  CallSession call(carol.stack.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  ASSERT_TRUE(carol.recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == call.getId();
  }));
  auto invites = proxy.received("INVITE");
  ASSERT_EQ(invites.size(), 1u);
  Dialog d;
  d.callId = *invites[0]->headerValue("Call-ID");
  d.aliceFrom = *invites[0]->headerValue("From");
  d.aliceTag = *invites[0]->headerParamValue("From", "tag");
  d.bobTo = *invites[0]->headerValue("To");
  auto heard = [&](const char* kind, int type) {
    return carol.recorder.count([&](const RecordedEvent& e) {
      return e.kind == kind && e.type == type && e.session == call.getId();
    });
  };
  const std::string elsewhere =
      "v=0\r\no=- 2 2 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.9\r\nt=0 0\r\n"
      "m=audio 7078 RTP/AVP 0\r\na=sendonly\r\n";

  for (bool stream : {false, true}) {
    SipSocketPeer stranger(stream, carol.port);
    ASSERT_TRUE(stranger.ok());
    const struct {
      const char* method;
      std::string body;
    } cases[] = {{"BYE", ""}, {"INVITE", elsewhere}, {"UPDATE", elsewhere}, {"INFO", ""}};
    int cseq = stream ? 200 : 100;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.method) + (stream ? " over TCP" : " over UDP"));
      std::string text = inDialog(c.method, d, carol.port, stranger.port(), "bob1", d.aliceTag, ++cseq, c.body);
      if (stream) text.replace(text.find("SIP/2.0/UDP"), 11, "SIP/2.0/TCP");
      ASSERT_TRUE(stranger.send(text));
      EXPECT_EQ(finalAnswer(stranger, std::to_string(cseq) + " " + c.method), "SIP/2.0 403 Forbidden");
    }
  }
  EXPECT_EQ(heard("dialog", tsip_event_code_dialog_terminated), 0u) << "a stranger's BYE ended the call";
  EXPECT_EQ(heard("invite", tsip_m_remote_hold), 0u) << "a stranger's offer changed the call's media";
  EXPECT_EQ(proxy.received("INVITE").size() + proxy.received("BYE").size(), 1u);

  // The same BYE from the proxy ends the call.
  std::string bye = inDialog("BYE", d, carol.port, proxy.port, "bob1", d.aliceTag, 300);
  auto message = stack::Message::parse(bye.data(), bye.size());
  ASSERT_TRUE(message);
  size_t before = proxy.responses.size();
  proxy.agent.runSync([&] {
    proxy.agent.sendRequest(std::move(message), {"127.0.0.1", carol.port, stack::TransportKind::kUdp},
                            proxy.recorder());
  });
  EXPECT_TRUE(proxy.wait([&] { return proxy.responses.size() > before; }));
  EXPECT_EQ(proxy.count(200), 1u);
  EXPECT_TRUE(carol.recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
  }));
}

// The peer's re-INVITE that adds video waits for the person; a CANCEL of
// another transaction leaves it waiting, the CANCEL of that re-INVITE (its
// branch and CSeq) ends it: 200 to the CANCEL, 487 to the re-INVITE, the
// question taken down, and the call goes on without video.
TEST_F(StrangerRequestTest, ACancelOfTheVideoAskEndsTheQuestion) {
  CallSession call(alice_.stack.get());
  Dialog d = connect(call);
  ASSERT_FALSE(d.callId.empty());
  SipSocketPeer peer(false, alice_.port);
  ASSERT_TRUE(peer.ok());
  const std::string withVideo =
      "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\nm=video 5006 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=sendrecv\r\n";
  std::string reinvite = inDialog("INVITE", d, alice_.port, peer.port(), "bob1", d.aliceTag, 20, withVideo);
  ASSERT_TRUE(peer.send(reinvite));
  auto asked = [&](int code) {
    return alice_.recorder.waitFor([&](const RecordedEvent& e) {
      return e.kind == "invite" && e.type == tsip_m_updating && e.code == code && e.session == call.getId();
    });
  };
  ASSERT_TRUE(asked(180)) << "alice is asked";
  // The CANCEL of the re-INVITE: the same Via, the CSeq's method CANCEL, no body.
  std::string cancel = reinvite.substr(0, reinvite.find("Content-Type:"));
  cancel.replace(0, 6, "CANCEL");
  cancel.replace(cancel.find("CSeq: 20 INVITE"), 15, "CSeq: 20 CANCEL");
  cancel += "Content-Length: 0\r\n\r\n";
  std::string otherBranch = cancel;
  otherBranch.replace(otherBranch.find(";branch=z9hG4bK"), 15, ";branch=z9hG4bKother");

  // Every final answer to the socket by CSeq, until `want` of them came.
  std::map<std::string, std::string> finals;
  auto collect = [&](size_t want) {
    SocketAnswer answer;
    bool closed = false;
    while (finals.size() < want && peer.receive(&answer, &closed, std::chrono::milliseconds(5000))) {
      if (answer.statusLine.compare(8, 1, "1") != 0) finals.emplace(answer.cseq, answer.statusLine);
    }
  };
  ASSERT_TRUE(peer.send(otherBranch));
  collect(1);
  EXPECT_EQ(finals["20 CANCEL"], "SIP/2.0 481 Call/Transaction Does Not Exist");
  EXPECT_EQ(finals.count("20 INVITE"), 0u) << "a CANCEL of another transaction ended the ask";
  finals.clear();

  ASSERT_TRUE(peer.send(cancel));
  collect(2);
  EXPECT_EQ(finals["20 CANCEL"], "SIP/2.0 200 OK");
  EXPECT_EQ(finals["20 INVITE"], "SIP/2.0 487 Request Terminated");
  EXPECT_TRUE(asked(487)) << "the question is taken down";
  EXPECT_FALSE(call.answerVideo(true)) << "nothing waits any more";
  EXPECT_EQ(ended(call), 0u);
  ASSERT_TRUE(call.hangup());
}

// A late offer through a proxy: the answer comes with the ACK of our 2xx.
// A stranger's ACK with a description of its own is dropped (no answer,
// nothing changed); the proxy's ACK completes the exchange.
TEST_F(StrangerRequestTest, ThroughAProxyAForgedAckDoesNotMoveTheMedia) {
  RawPeer proxy;
  ASSERT_TRUE(proxy.start());
  proxy.setCustom([&proxy](int id, const stack::Message& request) {
    if (request.method() != "INVITE" || request.headerParamValue("To", "tag")) return false;
    auto tagged = request.clone();
    osip_to_set_tag(tagged->raw()->to, osip_strdup("bob1"));
    auto ok = stack::Message::newResponse(*tagged, 200, "OK");
    ok->addHeader("Contact", "<" + proxy.uri() + ">");
    ok->setBody(kAnswerSdp, "application/sdp");
    ok->touched();
    proxy.agent.transactions().respond(id, std::move(ok));
    return true;
  });
  LoopbackParty carol("carol");
  carol.stack->setProxyCSCF("127.0.0.1", proxy.port, "udp", "ipv4");
  ASSERT_TRUE(carol.start());
  CallSession call(carol.stack.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  ASSERT_TRUE(carol.recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == call.getId();
  }));
  auto invites = proxy.received("INVITE");
  ASSERT_EQ(invites.size(), 1u);
  Dialog d;
  d.callId = *invites[0]->headerValue("Call-ID");
  d.aliceFrom = *invites[0]->headerValue("From");
  d.aliceTag = *invites[0]->headerParamValue("From", "tag");
  d.bobTo = *invites[0]->headerValue("To");
  // Whether carol still waits for the ACK that brings the answer.
  auto awaitsAnswer = [&] {
    bool waiting = false;
    carol.stack->core()->exec([&] {
      auto dialog = std::dynamic_pointer_cast<binding::InviteDialog>(carol.stack->core()->find(call.getId()));
      if (dialog) waiting = dialog->data()->offerInOk && dialog->data()->ok;
    });
    return waiting;
  };

  // The proxy's re-INVITE without an offer: carol offers in her 2xx.
  std::string reinvite = inDialog("INVITE", d, carol.port, proxy.port, "bob1", d.aliceTag, 50);
  auto message = stack::Message::parse(reinvite.data(), reinvite.size());
  ASSERT_TRUE(message);
  size_t before = proxy.responseCount();
  proxy.agent.runSync([&] {
    proxy.agent.sendRequest(std::move(message), {"127.0.0.1", carol.port, stack::TransportKind::kUdp},
                            proxy.recorder());
  });
  ASSERT_TRUE(proxy.wait([&] { return proxy.responses.size() > before; }));
  ASSERT_EQ(proxy.count(200), 1u);
  ASSERT_TRUE(awaitsAnswer());

  const std::string elsewhere =
      "v=0\r\no=- 2 2 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.9\r\nt=0 0\r\n"
      "m=audio 7078 RTP/AVP 0\r\na=sendrecv\r\n";
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "over TCP" : "over UDP");
    SipSocketPeer stranger(stream, carol.port);
    ASSERT_TRUE(stranger.ok());
    std::string ack = inDialog("ACK", d, carol.port, stranger.port(), "bob1", d.aliceTag, 50, elsewhere);
    if (stream) ack.replace(ack.find("SIP/2.0/UDP"), 11, "SIP/2.0/TCP");
    ASSERT_TRUE(stranger.send(ack));
    SocketAnswer answer;
    bool closed = false;
    EXPECT_FALSE(stranger.receive(&answer, &closed, std::chrono::milliseconds(500))) << "an ACK is never answered";
    EXPECT_TRUE(awaitsAnswer()) << "a stranger's ACK was taken for the answer";
  }

  // The proxy's ACK is the answer.
  std::string ack = inDialog("ACK", d, carol.port, proxy.port, "bob1", d.aliceTag, 50, kAnswerSdp);
  auto real = stack::Message::parse(ack.data(), ack.size());
  ASSERT_TRUE(real);
  proxy.agent.runSync([&] {
    proxy.agent.transport().send(*real, {"127.0.0.1", carol.port, stack::TransportKind::kUdp});
  });
  EXPECT_TRUE(testsupport::waitFor([&] { return !awaitsAnswer(); }, std::chrono::milliseconds(5000)));
  EXPECT_EQ(carol.recorder.count([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
  }),
            0u);
  carol.recorder.clearTaken();
}

TEST_F(StrangerRequestTest, OurOwnInviteComingBackIsACallOfItsOwn) {
  // alice calls herself: her INVITE reaches her own port with her own
  // Call-ID and From tag. It is a new call (which she refuses, busy placing
  // one), not a repeat of hers left unanswered until it times out.
  alice_.recorder.setOnIncoming([](SipSession* session, const RecordedEvent& e) {
    if (e.kind != "invite") return;
    ActionConfig busy;
    busy.setResponseLine(486, "Busy Here");
    static_cast<CallSession*>(session)->reject(&busy);
  });
  CallSession call(alice_.stack.get());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(call.callAudio(alice_.uri("alice").c_str()));
  auto ended = dialog(call, tsip_event_code_dialog_terminated, 10000);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 486) << ended->phrase;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  alice_.recorder.clearTaken();
}

TEST_F(StrangerRequestTest, ACallWhosePeerNoLongerKnowsItEndsWithThatAnswer) {
  binding::setPeerProbeInterval(300);
  std::atomic<bool> forgotten{false};
  bob_.setCustom([this, &forgotten](int id, const stack::Message& request) {
    if (request.method() == "OPTIONS") {
      if (forgotten) bob_.agent.reply(id, request, 481, "Call/Transaction Does Not Exist");
      return forgotten.load();
    }
    if (request.method() != "INVITE" || request.headerParamValue("To", "tag")) return false;
    auto tagged = request.clone();
    osip_to_set_tag(tagged->raw()->to, osip_strdup("bob1"));
    auto ok = stack::Message::newResponse(*tagged, 200, "OK");
    ok->addHeader("Contact", "<" + bob_.uri() + ">");
    ok->setBody(kAnswerSdp, "application/sdp");
    ok->touched();
    bob_.agent.transactions().respond(id, std::move(ok));
    return true;
  });
  CallSession call(alice_.stack.get());
  Dialog d = connect(call);
  ASSERT_FALSE(d.callId.empty());
  // Probed (inside the dialog) and answered: the call stays.
  ASSERT_TRUE(bob_.wait([&] {
    size_t n = 0;
    for (const auto& r : bob_.requests) n += r->method() == "OPTIONS" ? 1 : 0;
    return n >= 3;
  }));
  auto probes = bob_.received("OPTIONS");
  ASSERT_FALSE(probes.empty());
  const stack::Message& probe = *probes.front();
  EXPECT_EQ(probe.headerValue("Call-ID"), d.callId);
  EXPECT_EQ(probe.headerParamValue("To", "tag"), "bob1");
  EXPECT_EQ(ended(call), 0u);

  // bob's side forgot the call: it ends at the next probe, with his answer.
  forgotten = true;
  auto gone = dialog(call, tsip_event_code_dialog_terminated, 5000);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 481);
  EXPECT_EQ(gone->phrase, "The other side no longer knows the call");
  EXPECT_TRUE(bob_.wait([&] {
    for (const auto& r : bob_.requests)
      if (r->method() == "BYE") return true;
    return false;
  })) << "no BYE for a peer that might still hear it";
}

// Without media from bob to say he is there, a re-INVITE he answers as if
// the call were gone ends it: 481 (he no longer has it) or 408 (nothing
// reached him). The BYE tells a bob who only went quiet why.
TEST_F(StrangerRequestTest, AReinviteAnsweredAsIfTheCallWereGoneEndsItTheSameWay) {
  const struct {
    int answer;
    const char* phrase;
    const char* reason;  // of our BYE, "" none
  } cases[] = {
      {481, "The other side no longer knows the call", ""},
      {408, "The other side stopped answering", "SIP;cause=408;text=\"No answer from your side\""},
  };
  // bob answers new calls as always; re-INVITEs of the call as the case
  // says.
  std::atomic<int> answer{0};
  bob_.setCustom([this, &answer](int id, const stack::Message& request) {
    if (request.method() != "INVITE") return false;
    if (request.headerParamValue("To", "tag")) {
      bob_.agent.reply(id, request, answer, answer == 481 ? "Call/Transaction Does Not Exist" : "Request Timeout");
      return true;
    }
    auto tagged = request.clone();
    osip_to_set_tag(tagged->raw()->to, osip_strdup("bob1"));
    auto ok = stack::Message::newResponse(*tagged, 200, "OK");
    ok->addHeader("Contact", "<" + bob_.uri() + ">");
    ok->setBody(kAnswerSdp, "application/sdp");
    ok->touched();
    bob_.agent.transactions().respond(id, std::move(ok));
    return true;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    answer = c.answer;
    auto byeCount = [&] {  // under bob's lock
      size_t n = 0;
      for (const auto& r : bob_.requests) n += r->method() == "BYE" ? 1 : 0;
      return n;
    };
    size_t byesBefore = 0;
    {
      std::lock_guard<std::mutex> lock(bob_.mutex);
      byesBefore = byeCount();
    }
    CallSession call(alice_.stack.get());
    Dialog d = connect(call);
    ASSERT_FALSE(d.callId.empty());
    ASSERT_TRUE(call.hold());
    auto gone = dialog(call, tsip_event_code_dialog_terminated, 5000);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, c.answer);
    EXPECT_EQ(gone->phrase, c.phrase);
    ASSERT_TRUE(bob_.wait([&] { return byeCount() > byesBefore; }));
    auto byes = bob_.received("BYE");
    EXPECT_EQ(byes.back()->headerValue("Reason").value_or(""), c.reason);
  }
}

}  // namespace
