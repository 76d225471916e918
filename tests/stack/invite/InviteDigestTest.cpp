// A peer in a call asks for our password: the far end challenges our
// INVITE or, inside the call, our BYE. The account's password goes only to
// the account's own server, and inside a dialog only to its proxy (407);
// every other challenge ends the request with it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <osipparser2/osip_parser.h>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/SipAgent.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/LoopbackParty.h"

namespace {

// Carol: answers INVITE with 200 and every other request with 200, except
// that the method it is told to challenge gets a challenge in our realm
// until a request carries an answer.
struct ChallengingPeer {
  stack::SipAgent agent{stack::AgentConfig{}};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<stack::Message>> requests;
  std::string challengedMethod;
  int challengeStatus = 401;

  ChallengingPeer(std::string method, int status) : challengedMethod(std::move(method)), challengeStatus(status) {
    agent.setRequestHandler([this](int id, const stack::Message& request, const stack::Source&) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request.clone());
      }
      bool answered = request.headerValue("Authorization") || request.headerValue("Proxy-Authorization");
      std::unique_ptr<stack::Message> response;
      if (request.method() == challengedMethod && !answered) {
        response = stack::Message::newResponse(request, challengeStatus, "Unauthorized");
        response->addHeader(challengeStatus == 401 ? "WWW-Authenticate" : "Proxy-Authenticate",
                            "Digest realm=\"127.0.0.1\", nonce=\"carol-nonce\", qop=\"auth\", algorithm=MD5");
      } else {
        response = stack::Message::newResponse(request, 200, "OK");
        if (request.method() == "INVITE") {
          response->addHeader("Contact", agent.contactUri("carol", stack::TransportKind::kUdp));
          response->setBody(
              "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
              "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n",
              "application/sdp");
        }
      }
      osip_generic_param_t* tag = nullptr;
      osip_generic_param_get_byname(&response->raw()->to->gen_params, const_cast<char*>("tag"), &tag);
      if (!tag) osip_to_set_tag(response->raw()->to, osip_strdup("carol1"));
      response->touched();
      agent.transactions().respond(id, std::move(response));
      changed.notify_all();
    });
  }
  ~ChallengingPeer() { agent.stop(); }
  uint16_t port() {
    uint16_t port = 0;
    agent.runSync([&] { port = agent.transport().localPort(); });
    return port;
  }
  // The requests of `method` received so far, and how many carried an answer.
  std::pair<size_t, size_t> received(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t all = 0, withAnswer = 0;
    for (const auto& r : requests) {
      if (r->method() != method) continue;
      ++all;
      if (r->headerValue("Authorization") || r->headerValue("Proxy-Authorization")) ++withAnswer;
    }
    return {all, withAnswer};
  }
};

TEST(InviteDigestTest, AChallengeFromTheFarEndIsNotAnswered) {
  struct Case {
    const char* name;
    const char* method;  // the one Carol challenges
    int status;
    bool carolIsOurProxy;
    size_t sent;    // requests of `method` Carol receives
    bool answered;  // the last one carries our answer
  };
  const Case cases[] = {
      {"a peer reached directly challenges the INVITE", "INVITE", 401, false, 1, false},
      {"a peer reached directly challenges the INVITE (407)", "INVITE", 407, false, 1, false},
      {"the far end challenges the BYE", "BYE", 401, false, 1, false},
      {"the far end challenges the BYE (407)", "BYE", 407, false, 1, false},
      {"our proxy relays the far end's 401 to the BYE", "BYE", 401, true, 1, false},
      {"our proxy's own 407 to the BYE is answered", "BYE", 407, true, 2, true},
      {"our proxy's 407 to the INVITE is answered", "INVITE", 407, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChallengingPeer carol(c.method, c.status);
    ASSERT_TRUE(carol.agent.start());
    stacktest::LoopbackParty bob("bob");
    ASSERT_TRUE(bob.stack->setPassword("bobs-password"));
    if (c.carolIsOurProxy) {
      ASSERT_TRUE(bob.stack->setProxyCSCF("127.0.0.1", carol.port(), "udp", "ipv4"));
    }
    ASSERT_TRUE(bob.start());

    CallSession call(bob.stack.get());
    std::string carolUri = "sip:carol@127.0.0.1:" + std::to_string(carol.port());
    ASSERT_TRUE(call.callAudio(carolUri.c_str()));
    if (std::string(c.method) == "INVITE" && !c.answered) {
      auto refused = bob.invite(tsip_invite_ao_request, static_cast<short>(c.status));
      ASSERT_TRUE(refused);
      ASSERT_TRUE(bob.dialog(tsip_event_code_dialog_terminated));
    } else {
      ASSERT_TRUE(bob.dialog(tsip_event_code_dialog_connected));
      ASSERT_TRUE(call.hangup());
      ASSERT_TRUE(bob.dialog(tsip_event_code_dialog_terminated));
    }
    auto [sent, withAnswer] = carol.received(c.method);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(withAnswer, c.answered ? 1u : 0u);
  }
}

// Vera, our proxy, keeps state: the first INVITE gets 100 Trying and then
// a 407; the INVITE that answers it is held without any answer until the
// test says so. Every request is kept, a CANCEL answered 200.
struct StatefulChallenger {
  stack::SipAgent agent{stack::AgentConfig{}};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<stack::Message>> requests;
  int held = 0;  // the answered INVITE's server transaction
  std::unique_ptr<stack::Message> heldInvite;

  StatefulChallenger() {
    agent.setRequestHandler([this](int id, const stack::Message& request, const stack::Source&) {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(request.clone());
      changed.notify_all();
      if (request.method() == "INVITE" && !request.headerValue("Proxy-Authorization")) {
        agent.transactions().respond(id, stack::Message::newResponse(request, 100, "Trying"));
        auto challenge = stack::Message::newResponse(request, 407, "Proxy Authentication Required");
        challenge->addHeader("Proxy-Authenticate",
                             "Digest realm=\"127.0.0.1\", nonce=\"vera-nonce\", qop=\"auth\", algorithm=MD5");
        osip_generic_param_t* tag = nullptr;
        osip_generic_param_get_byname(&challenge->raw()->to->gen_params, const_cast<char*>("tag"), &tag);
        if (!tag) osip_to_set_tag(challenge->raw()->to, osip_strdup("vera1"));
        challenge->touched();
        agent.transactions().respond(id, std::move(challenge));
      } else if (request.method() == "INVITE") {
        held = id;
        heldInvite = request.clone();
      } else {
        agent.transactions().respond(id, stack::Message::newResponse(request, 200, "OK"));
      }
    });
  }
  ~StatefulChallenger() { agent.stop(); }
  uint16_t port() {
    uint16_t port = 0;
    agent.runSync([&] { port = agent.transport().localPort(); });
    return port;
  }
  std::vector<std::unique_ptr<stack::Message>> received(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::unique_ptr<stack::Message>> out;
    for (const auto& r : requests)
      if (r->method() == method) out.push_back(r->clone());
    return out;
  }
  bool waitFor(const std::string& method, size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (const auto& r : requests) n += r->method() == method;
      return n >= count;
    });
  }
  // Answers the held INVITE with `status` (with the callee's To tag).
  void answerHeld(int status, const char* phrase) {
    agent.runSync([&] {
      std::lock_guard<std::mutex> lock(mutex);
      auto response = stack::Message::newResponse(*heldInvite, status, phrase);
      osip_generic_param_t* tag = nullptr;
      osip_generic_param_get_byname(&response->raw()->to->gen_params, const_cast<char*>("tag"), &tag);
      if (!tag) osip_to_set_tag(response->raw()->to, osip_strdup("callee1"));
      response->touched();
      agent.transactions().respond(held, std::move(response));
    });
  }
};

std::string branchOf(const stack::Message& m) { return m.headerParamValue("Via", "branch").value_or(""); }

// A hang-up after the proxy challenged the INVITE and before the answered
// INVITE has any answer cancels that INVITE (its branch, its CSeq) once it
// has one: not the challenged INVITE, whose CANCEL would leave the callee
// ringing.
TEST(InviteDigestTest, HangingUpAfterAChallengeCancelsTheAnsweredInvite) {
  StatefulChallenger vera;
  ASSERT_TRUE(vera.agent.start());
  stacktest::LoopbackParty bob("bob");
  ASSERT_TRUE(bob.stack->setPassword("bobs-password"));
  ASSERT_TRUE(bob.stack->setProxyCSCF("127.0.0.1", vera.port(), "udp", "ipv4"));
  ASSERT_TRUE(bob.start());

  CallSession call(bob.stack.get());
  ASSERT_TRUE(call.callAudio("sip:carol@127.0.0.1"));
  ASSERT_TRUE(vera.waitFor("INVITE", 2));
  ASSERT_TRUE(call.hangup());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a CANCEL of the wrong INVITE to show
  EXPECT_TRUE(vera.received("CANCEL").empty()) << "a CANCEL left before the answered INVITE had an answer";

  vera.answerHeld(180, "Ringing");
  ASSERT_TRUE(vera.waitFor("CANCEL", 1));
  auto invites = vera.received("INVITE");
  auto cancels = vera.received("CANCEL");
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_EQ(branchOf(*cancels[0]), branchOf(*invites[1]));
  EXPECT_NE(branchOf(*cancels[0]), branchOf(*invites[0]));
  std::string inviteCseq = invites[1]->headerValue("CSeq").value_or("");
  EXPECT_EQ(cancels[0]->headerValue("CSeq").value_or(""), inviteCseq.substr(0, inviteCseq.find(' ')) + " CANCEL");
  vera.answerHeld(487, "Request Terminated");
  EXPECT_TRUE(bob.invite(tsip_invite_ao_request, 487));
  EXPECT_TRUE(bob.dialog(tsip_event_code_dialog_terminated));
  EXPECT_EQ(vera.received("INVITE").size(), 2u);
}

}  // namespace
