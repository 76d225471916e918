// A peer in a call asks for our password: the far end challenges our
// INVITE or, inside the call, our BYE. The account's password goes only to
// the account's own server, and inside a dialog only to its proxy (407);
// every other challenge ends the request with it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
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

}  // namespace
