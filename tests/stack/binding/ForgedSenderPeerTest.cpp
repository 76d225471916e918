// A client shows a request's From as who sent it, so the registrar relays a
// request outside a dialog only from the user its From names: a forged
// sender is challenged (407) or refused (403) and never reaches the user,
// while our stack answers the registrar's 407 with the account's password
// for every request it sends, once per challenge.
#include <gtest/gtest.h>

#include <thread>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioSuite.h"
#include "tests/stack/support/RegistrarUser.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::EventRecorder;
using stacktest::RecordedEvent;

constexpr const char* kOffer =
    "v=0\r\no=mallory 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

class ForgedSenderPeerTest : public stacktest::KamailioSuite<ForgedSenderPeerTest> {
 public:
  static stacktest::KamailioOptions kamailioOptions() {
    stacktest::KamailioOptions options;
    options.users = "alice:secret bob:secret carol:other";
    return options;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << error_;
    stack::setDebugLevel(2);
  }
  void TearDown() override { stack::setDebugLevel(3); }

  struct User {
    EventRecorder recorder;
    std::unique_ptr<SipStack> stack;
    std::unique_ptr<RegistrationSession> registration;
    ~User() {
      // Stopping unregisters and waits for it: the suite's registrar keeps
      // no stale contact of this user for the next test's calls to fork to.
      recorder.clearTaken();
      if (stack) stack->stop();
      registration.reset();
      stack.reset();
    }
  };

  // `name` with `password` at the registrar; registered when asked.
  std::unique_ptr<User> user(const std::string& name, const char* password, bool registered) {
    auto u = std::make_unique<User>();
    std::string impu = "sip:" + name + "@127.0.0.1";
    u->stack = std::make_unique<SipStack>(&u->recorder, "sip:127.0.0.1", name.c_str(), impu.c_str());
    u->stack->setPassword(password);
    u->stack->setProxyCSCF("127.0.0.1", peer_->port(), "udp", "ipv4");
    u->stack->setLocalIP("127.0.0.1");
    EXPECT_TRUE(u->stack->start());
    u->registration = std::make_unique<RegistrationSession>(u->stack.get());
    if (registered) {
      EXPECT_TRUE(u->registration->register_());
      EXPECT_TRUE(u->recorder.waitFor([](const RecordedEvent& e) {
        return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected;
      })) << peer_->log();
    }
    return u;
  }

  // A request for alice at the registrar, as a raw sender would write it.
  static std::string request(const std::string& method, const std::string& from, const std::string& id) {
    std::string body = method == "INVITE" ? kOffer : "it is me, " + from;
    std::string type = method == "INVITE" ? "application/sdp" : "text/plain";
    return method + " sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK" + id +
           ";rport\r\nMax-Forwards: 70\r\nFrom: \"Bob Baker\" <sip:" + from + "@127.0.0.1>;tag=" + id +
           "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " + id + "@127.0.0.1\r\nCSeq: 1 " + method +
           "\r\nContact: <sip:" + from + "@127.0.0.1:9>\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  static size_t delivered(User& u) {
    return u.recorder.count([](const RecordedEvent& e) {
      return (e.kind == "messaging" && e.type == tsip_i_request) || (e.kind == "invite" && e.type == tsip_i_newcall);
    });
  }
};

void acceptMessages(SipSession* session, const RecordedEvent& event) {
  if (event.kind == "messaging") static_cast<MessagingSession*>(session)->accept();
}

TEST_F(ForgedSenderPeerTest, ARequestInAnotherUsersNameNeverReachesTheClient) {
  auto alice = user("alice", "secret", true);
  alice->recorder.setOnIncoming(acceptMessages);
  const struct {
    const char* method;
    const char* from;        // whom the From names
    const char* credentials; // whose password answers the 407 ("": none)
    const char* password;
    int status;
  } cases[] = {
      {"MESSAGE", "bob", "", "", 407},              // no credentials: challenged
      {"INVITE", "bob", "", "", 407},
      {"MESSAGE", "bob", "carol", "other", 403},    // a user's own password, in bob's name
      {"INVITE", "bob", "carol", "other", 403},
      {"MESSAGE", "bob", "bob", "guessed", 407},    // a wrong password: challenged again
      {"MESSAGE", "mallory", "", "", 403},          // no user of the registrar at all
      {"INVITE", "mallory", "carol", "other", 403},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " from " + c.from + " as " + c.credentials);
    std::string id = "forged" + std::to_string(++n) + "x" + std::to_string(::getpid());
    EXPECT_EQ(stacktest::sendAsUser(peer_->port(), request(c.method, c.from, id), c.credentials, c.password),
              c.status)
        << peer_->log();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(delivered(*alice), 0u) << "a forged request reached alice";

  // bob's own password gets his message through, raw or from our stack.
  std::string id = "genuine" + std::to_string(::getpid());
  EXPECT_EQ(stacktest::sendAsUser(peer_->port(), request("MESSAGE", "bob", id), "bob", "secret"), 200)
      << peer_->log();
  auto bob = user("bob", "secret", false);
  MessagingSession message(bob->stack.get());
  message.setToUri("sip:alice@127.0.0.1");
  message.addHeader("Content-Type", "text/plain");
  const std::string text = "lunch?";
  ASSERT_TRUE(message.send(text.data(), static_cast<unsigned>(text.size())));
  auto got = alice->recorder.waitFor(
      [&](const RecordedEvent& e) { return e.kind == "messaging" && e.type == tsip_i_request && e.body == text; });
  ASSERT_TRUE(got) << peer_->log();
  EXPECT_NE(got->headers["From"].find("sip:bob@127.0.0.1"), std::string::npos) << got->headers["From"];
  EXPECT_EQ(delivered(*alice), 2u);
}

// Each request our stack sends outside a dialog is answered with the
// account's password: its one outcome is the answer to the authenticated
// request (the 407 is never reported as it); a wrong password is tried once
// and the 407 is the outcome.
TEST_F(ForgedSenderPeerTest, EachRequestOutsideADialogAuthenticatesOnceAndReportsOneOutcome) {
  auto alice = user("alice", "secret", true);
  alice->recorder.setOnIncoming(acceptMessages);
  for (const char* password : {"secret", "wrong"}) {
    SCOPED_TRACE(password);
    auto bob = user("bob", password, false);
    const bool right = std::string(password) == "secret";

    MessagingSession message(bob->stack.get());
    message.setToUri("sip:alice@127.0.0.1");
    message.addHeader("Content-Type", "text/plain");
    const std::string text = std::string("with the password ") + password;
    ASSERT_TRUE(message.send(text.data(), static_cast<unsigned>(text.size())));

    OptionsSession status(bob->stack.get());  // a status for the presence server
    status.addHeader("X-Status", "1");
    status.addHeader("Content-Type", "text/plain");
    ASSERT_TRUE(status.send());

    PublicationSession publication(bob->stack.get());
    publication.setToUri("sip:bob@127.0.0.1");
    publication.addHeader("Event", "presence");
    publication.addHeader("Content-Type", "application/pidf+xml");
    std::string pidf = "<presence entity='sip:bob@127.0.0.1'/>";
    ASSERT_TRUE(publication.publish(pidf.data(), static_cast<unsigned>(pidf.size())));

    CallSession call(bob->stack.get());
    ASSERT_TRUE(call.callAudio("sip:alice@127.0.0.1"));

    struct Outcome {
      const char* kind;
      int type;
      unsigned session;
    } outcomes[] = {
        {"messaging", tsip_ao_request, message.getId()},
        {"options", tsip_ao_request, status.getId()},
        {"publication", tsip_ao_publish, publication.getId()},
    };
    for (const auto& o : outcomes) {
      SCOPED_TRACE(o.kind);
      auto final = [&](const RecordedEvent& e) {
        return e.kind == o.kind && e.type == o.type && e.session == o.session && e.code >= 200;
      };
      auto outcome = bob->recorder.waitFor(final);
      ASSERT_TRUE(outcome) << peer_->log();
      EXPECT_EQ(outcome->code, right ? 200 : 407) << outcome->phrase;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a second outcome or a retry storm
      EXPECT_EQ(bob->recorder.count(final), 1u);
    }
    auto callOutcome = [&](const RecordedEvent& e) {
      return e.kind == "invite" && e.type == tsip_invite_ao_request && e.session == call.getId() &&
             (right ? e.code == 180 : e.code >= 200);
    };
    auto rang = bob->recorder.waitFor(callOutcome);
    ASSERT_TRUE(rang) << peer_->log();
    if (right) {
      ASSERT_TRUE(call.hangup());
    } else {
      EXPECT_EQ(rang->code, 407);
      EXPECT_TRUE(bob->recorder.waitFor([&](const RecordedEvent& e) {
        return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
      }));
    }
    auto ended = bob->recorder.waitFor([&](const RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
    });
    ASSERT_TRUE(ended);
    bob.reset();
  }
  // The right password's message and call reached alice; the wrong one's not.
  EXPECT_EQ(alice->recorder.count([](const RecordedEvent& e) {
    return e.kind == "messaging" && e.type == tsip_i_request && e.body == "with the password secret";
  }), 1u);
  EXPECT_EQ(alice->recorder.count([](const RecordedEvent& e) {
    return e.kind == "messaging" && e.type == tsip_i_request && e.body == "with the password wrong";
  }), 0u);
  EXPECT_EQ(alice->recorder.count([](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }),
            1u);
}

// Hanging up while the callee rings cancels the INVITE that went through
// after the registrar's challenge (its CSeq and branch, not the first's):
// the callee's ringing ends and the call ends 487.
TEST_F(ForgedSenderPeerTest, HangingUpWhileRingingCancelsTheAuthenticatedInvite) {
  auto alice = user("alice", "secret", true);
  auto bob = user("bob", "secret", false);
  CallSession call(bob->stack.get());
  ASSERT_TRUE(call.callAudio("sip:alice@127.0.0.1"));
  auto incoming = alice->recorder.waitFor(
      [](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_newcall; });
  ASSERT_TRUE(incoming) << peer_->log();
  auto* ringing = alice->recorder.taken(0);
  ASSERT_TRUE(ringing);
  ASSERT_TRUE(bob->recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "invite" && e.type == tsip_invite_ao_request && e.session == call.getId() && e.code == 180;
  })) << peer_->log();
  ASSERT_TRUE(call.hangup());
  auto cancelled = bob->recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "invite" && e.type == tsip_invite_ao_request && e.session == call.getId() && e.code >= 200;
  });
  ASSERT_TRUE(cancelled) << peer_->log();
  EXPECT_EQ(cancelled->code, 487) << cancelled->phrase;
  EXPECT_TRUE(alice->recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == ringing->getId();
  })) << "the callee still rings";
}

}  // namespace
