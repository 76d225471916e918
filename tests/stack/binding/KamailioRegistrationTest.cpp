// Registration, MESSAGE, OPTIONS and SUBSCRIBE/NOTIFY through a real
// kamailio on loopback, with two stacks of ours as alice and bob.
#include <gtest/gtest.h>

#include <thread>

#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/binding/SipSocketPeer.h"
#include "tests/stack/support/KamailioSuite.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::EventRecorder;
using stacktest::RecordedEvent;

// Runs whole SIP exchanges between stacks of ours and the suite's kamailio, and judges them by the
// events the stacks report. A test builds its users with user(), which starts a stack but sends no
// REGISTER; the test then registers those it needs reachable and waits on their recorders. The
// canned headers and bodies set in kamailioOptions() are what the tests expect back in those
// events. A stack's callbacks come on its signalling thread while the test waits on its own, so
// the EventRecorder is the meeting point. Sessions must be gone before the stack they were made
// on.
class KamailioRegistrationTest : public stacktest::KamailioSuite<KamailioRegistrationTest> {
 public:
  static stacktest::KamailioOptions kamailioOptions() {
    stacktest::KamailioOptions options;
    // alice, bob and carol share the password that user() uses by default. The redirect test's
    // user, moved, is not in this list.
    options.users = "alice:secret bob:secret carol:secret";
    // Header lines are joined by CRLF with none after the last. The register test compares these
    // three values exactly, so change both together.
    options.registerReply = "X-Web: http://web.example.com/app/?k=1\r\nX-ID: 0123\r\nX-Tag: tagA";
    options.optionsReply = "X-Status: 3";
    options.optionsBody = "presence-body";
    options.redirectReply = "X-Tag: backup.example.com";
    return options;
  }

 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests and user() can use
    // peer_ without checking it.
    ASSERT_NE(peer_, nullptr) << error_;
    stack::setDebugLevel(2);
  }
  void TearDown() override { stack::setDebugLevel(3); }

  // The recorder is declared first, so it is built before the stack that gets its address and
  // destroyed after it.
  struct User {
    EventRecorder recorder;
    std::unique_ptr<SipStack> stack;
    std::unique_ptr<RegistrationSession> registration;
    ~User() {
      // The kept incoming sessions live in the recorder, which by member order would go last.
      // Clearing them here, and then the registration, ends the sessions while their stack still
      // exists.
      recorder.clearTaken();
      registration.reset();
      stack.reset();
    }
  };

  // Returns a started stack with an unsent registration. Tests use that for bob as a pure sender:
  // he can send a MESSAGE through the registrar without having registered.
  std::unique_ptr<User> user(const std::string& name, const char* transport, const char* password = "secret") {
    // The User lives on the heap because the stack is given the recorder's address: moving the
    // unique_ptr out to the test leaves that address unchanged.
    auto u = std::make_unique<User>();
    std::string impu = "sip:" + name + "@127.0.0.1";
    u->stack = std::make_unique<SipStack>(&u->recorder, "sip:127.0.0.1", name.c_str(), impu.c_str());
    u->stack->setPassword(password);
    u->stack->setProxyCSCF("127.0.0.1", peer_->port(), transport, "ipv4");
    u->stack->setLocalIP("127.0.0.1");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and so cannot
    // be used in a function that returns one.
    EXPECT_TRUE(u->stack->start());
    u->registration = std::make_unique<RegistrationSession>(u->stack.get());
    return u;
  }

  // Matches by code alone, whatever session the event belongs to. It is therefore only precise
  // while a user has one dialog of interest, or when the tests wait for codes that have not
  // occurred yet on that recorder.
  static bool dialog(const RecordedEvent& e, int code) { return e.kind == "dialog" && e.code == code; }

  // Sends one MESSAGE and returns the code of its answer, or 0 if none came in time. With a
  // receiver given, a 200 also requires that its recorder saw the text. That receiver needs a
  // handler that accepts messages, because an incoming request stays unanswered until the
  // application accepts or rejects it.
  int sendMessage(User& from, const std::string& to, const std::string& text, User* receiver) {
    MessagingSession session(from.stack.get());
    session.setToUri(to.c_str());
    session.addHeader("Content-Type", "text/plain");
    EXPECT_TRUE(session.send(text.data(), static_cast<unsigned>(text.size())));
    // The id ties the answer to this message. The sender's recorder keeps earlier answers: in the
    // register test bob first gets 200 for "hi over udp" and then expects 404 for "anyone?", and
    // without the id the old 200 would match again.
    unsigned id = session.getId();
    auto answer = from.recorder.waitFor(
        [id](const RecordedEvent& e) { return e.kind == "messaging" && e.type == tsip_ao_request && e.session == id; });
    // The text is the only key, so each message to a receiver needs its own wording, or an earlier
    // one would satisfy the wait. A short bound is enough, as the 200 follows the receiver's
    // accept().
    if (receiver && answer && answer->code == 200) {
      auto got = receiver->recorder.waitFor(
          [&text](const RecordedEvent& e) {
            return e.kind == "messaging" && e.type == tsip_i_request && e.body == text;
          },
          2000);
      EXPECT_TRUE(got) << "the receiver did not see the message";
    }
    return answer ? answer->code : 0;
  }
};

// Called on the signalling thread. The event's kind tells which session class the pointer really
// is, so it is checked before the cast; sessions of other kinds are left unanswered.
void acceptAll(SipSession* session, const RecordedEvent& event) {
  if (event.kind == "messaging") static_cast<MessagingSession*>(session)->accept();
}

TEST_F(KamailioRegistrationTest, RegistersWithDigestAndUnregistersOverUdpAndTcp) {
  for (const char* transport : {"udp", "tcp"}) {
    // New users for each transport start with empty recorders, so events of the udp round cannot
    // satisfy the waits of the tcp round.
    auto alice = user("alice", transport);
    alice->recorder.setOnIncoming(acceptAll);
    auto bob = user("bob", "udp");
    ASSERT_TRUE(alice->registration->register_());
    // The recorder keeps past events, so this passing state is found even if the registration has
    // already moved on to connected.
    ASSERT_TRUE(alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connecting); }));
    auto answer = alice->recorder.waitFor([](const auto& e) { return e.kind == "registration" && e.code == 200; });
    ASSERT_TRUE(answer) << transport << "\n" << peer_->log();
    EXPECT_EQ(answer->type, 2);
    EXPECT_EQ(answer->headers["X-Web"], "http://web.example.com/app/?k=1");
    EXPECT_EQ(answer->headers["X-ID"], "0123");
    EXPECT_EQ(answer->headers["X-Tag"], "tagA");
    ASSERT_TRUE(alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
    EXPECT_EQ(alice->stack->getPreferredIdentity(), "sip:alice@127.0.0.1");

    // kamailio now knows where alice is: a MESSAGE from bob reaches her.
    EXPECT_EQ(sendMessage(*bob, "sip:alice@127.0.0.1", std::string("hi over ") + transport, alice.get()), 200);

    ASSERT_TRUE(alice->registration->unRegister());
    ASSERT_TRUE(alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_terminating); }));
    auto ended = alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_terminated); });
    ASSERT_TRUE(ended);
    // The status is that of the response carried by the terminated event. Waiting for the
    // registrar's 200 here means the binding is gone before bob's next message is sent.
    EXPECT_EQ(ended->status, 200);
    // Expires: 0 removed the binding.
    EXPECT_EQ(sendMessage(*bob, "sip:alice@127.0.0.1", "anyone?", nullptr), 404);
  }
}

TEST_F(KamailioRegistrationTest, StoppingTheStackUnregisters) {
  auto alice = user("alice", "tcp");
  auto bob = user("bob", "udp");
  alice->recorder.setOnIncoming(acceptAll);
  ASSERT_TRUE(alice->registration->register_());
  ASSERT_TRUE(alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
  EXPECT_EQ(sendMessage(*bob, "sip:alice@127.0.0.1", "before stop", alice.get()), 200);
  ASSERT_TRUE(alice->stack->stop());
  // Only 100 ms, because stop() is expected to return after the unregistration has been answered;
  // a longer wait would hide a stop() that returns early.
  auto ended = alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_terminated); }, 100);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 200);
  auto events = alice->recorder.events();
  // The stopped event must be the last one: no dialog or registration event may follow it to the
  // application.
  EXPECT_EQ(events.back().kind, "stack");
  EXPECT_EQ(events.back().code, tsip_event_code_stack_stopped);
  EXPECT_EQ(sendMessage(*bob, "sip:alice@127.0.0.1", "after stop", nullptr), 404);
}

TEST_F(KamailioRegistrationTest, RefreshesBeforeTheGrantedExpiry) {
  auto carol = user("carol", "udp");
  // Set before register_(), so that the first REGISTER already asks for the 2 s.
  carol->registration->setExpires(2);
  ASSERT_TRUE(carol->registration->register_());
  ASSERT_TRUE(carol->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
  const auto registered = std::chrono::steady_clock::now();
  // Counts accepted REGISTERs including the first, so 2 means one refresh and the upper limit of 3
  // means two.
  const auto accepted = [&] {
    return carol->recorder.count([](const auto& e) { return e.kind == "registration" && e.code == 200; });
  };
  // A 2 s expiry: a refresh is answered (awaited, as a loaded machine may
  // answer late), and within 3 s of the first answer there are no more than
  // two refreshes.
  EXPECT_TRUE(testsupport::waitFor([&] { return accepted() >= 2; }, std::chrono::seconds(10)));
  // Waits for a fixed moment, not a further 3 s: if the refresh came after 1 s this sleeps about 2
  // s, and if it came after 4 s it returns at once.
  std::this_thread::sleep_until(registered + std::chrono::milliseconds(3000));
  size_t answers = accepted();
  EXPECT_GE(answers, 2u);
  EXPECT_LE(answers, 3u);
  // A refresh has to renew the binding within the same registration, without the owner seeing it
  // end.
  EXPECT_EQ(carol->recorder.count([](const auto& e) { return dialog(e, tsip_event_code_dialog_terminated); }), 0u);
  carol->registration->unRegister();
  ASSERT_TRUE(carol->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_terminated); }));
}

TEST_F(KamailioRegistrationTest, WrongPasswordEndsWithTheChallengeAndNoStorm) {
  auto alice = user("alice", "udp", "wrong");
  ASSERT_TRUE(alice->registration->register_());
  auto ended = alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_terminated); });
  ASSERT_TRUE(ended);
  // Either refusal is accepted as the final answer to the wrong password.
  EXPECT_TRUE(ended->status == 401 || ended->status == 403) << ended->status;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // time for a retry storm to show
  // One event stands for the whole attempt. The challenge that the stack answers with its password
  // is not reported separately, and a repeated try would raise the count.
  EXPECT_EQ(alice->recorder.count([](const auto& e) { return e.kind == "registration"; }), 1u);
}

// A 302 is an outcome for the application, not something the stack follows: the registration ends,
// and the header with the new place arrives in the terminated event.
TEST_F(KamailioRegistrationTest, RedirectEndsWithThe302AndItsXTag) {
  auto moved = user("moved", "udp");
  ASSERT_TRUE(moved->registration->register_());
  auto ended = moved->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_terminated); });
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 302);
  EXPECT_EQ(ended->headers["X-Tag"], "backup.example.com");
  EXPECT_EQ(moved->recorder.count([](const auto& e) { return e.kind == "registration" && e.code == 302; }), 1u);
}

TEST_F(KamailioRegistrationTest, MessagesBothWaysAndOptions) {
  auto alice = user("alice", "udp");
  // bob is on TCP and alice on UDP, so each message also crosses from one transport to the other
  // inside kamailio.
  auto bob = user("bob", "tcp");
  alice->recorder.setOnIncoming(acceptAll);
  bob->recorder.setOnIncoming(acceptAll);
  ASSERT_TRUE(alice->registration->register_());
  ASSERT_TRUE(bob->registration->register_());
  ASSERT_TRUE(alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
  ASSERT_TRUE(bob->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
  EXPECT_EQ(sendMessage(*alice, "sip:bob@127.0.0.1", "to bob", bob.get()), 200);
  EXPECT_EQ(sendMessage(*bob, "sip:alice@127.0.0.1", "to alice", alice.get()), 200);
  // No text is needed in the match, as bob's is the only message alice receives in this test.
  auto received =
      alice->recorder.waitFor([](const auto& e) { return e.kind == "messaging" && e.type == tsip_i_request; });
  ASSERT_TRUE(received);
  EXPECT_NE(received->headers["From"].find("sip:bob@127.0.0.1"), std::string::npos);
  EXPECT_EQ(received->headers["Content-Type"], "text/plain");

  // An OPTIONS without destination goes to the realm; its answer's body
  // and headers reach the options event.
  OptionsSession options(alice->stack.get());
  ASSERT_TRUE(options.send());
  auto answer = alice->recorder.waitFor([](const auto& e) { return e.kind == "options" && e.type == tsip_ao_request; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, 200);
  EXPECT_EQ(answer->body, "presence-body");
  EXPECT_EQ(answer->headers["X-Status"], "3");
}

// Somebody on the registrar's own host opens a TCP connection to bob's port
// and sends what would ring or chat as alice: it is refused and bob's
// application hears nothing. What the registrar sends on the connection bob
// opened to it still reaches him.
TEST_F(KamailioRegistrationTest, OverTcpOnlyTheConnectionToTheServerSpeaksForIt) {
  auto alice = user("alice", "udp");
  auto bob = user("bob", "tcp");
  bob->recorder.setOnIncoming(acceptAll);
  ASSERT_TRUE(alice->registration->register_());
  ASSERT_TRUE(bob->registration->register_());
  ASSERT_TRUE(alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
  ASSERT_TRUE(bob->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
  // The stranger connects straight to this port, passing by the registrar.
  uint16_t bobPort = bob->stack->boundLocalPort();
  ASSERT_NE(bobPort, 0);

  stacktest::SipSocketPeer stranger(true, bobPort);
  ASSERT_TRUE(stranger.ok());
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\n";
  const struct {
    const char* method;
    std::string body;
    const char* type;
    const char* kind;  // what bob's application would hear
  } cases[] = {
      {"MESSAGE", "hello from alice", "text/plain", "messaging"},
      {"INVITE", sdp, "application/sdp", "invite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::string me = "127.0.0.1:" + std::to_string(stranger.port());
    // Only the From claims to be alice; Via and Contact give the stranger's own address. The
    // method is part of the branch and the Call-ID, so the two requests are separate transactions.
    std::string text = std::string(c.method) + " sip:bob@127.0.0.1:" + std::to_string(bobPort) +
                       ";transport=tcp SIP/2.0\r\nVia: SIP/2.0/TCP " + me + ";branch=z9hG4bKtcpstranger" + c.method +
                       ";rport\r\nMax-Forwards: 70\r\nFrom: \"Alice\" <sip:alice@127.0.0.1>;tag=stranger\r\n"
                       "To: <sip:bob@127.0.0.1>\r\nCall-ID: tcp-stranger-" +
                       c.method + "@127.0.0.1\r\nCSeq: 1 " + c.method + "\r\nContact: <sip:alice@" + me +
                       ";transport=tcp>\r\nContent-Type: " + c.type +
                       "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    ASSERT_TRUE(stranger.send(text));
    std::string status = "(none)";
    stacktest::SocketAnswer answer;
    bool closed = false;
    while (stranger.receive(&answer, &closed, std::chrono::milliseconds(5000))) {
      // Skips provisional answers and those to another request. The status code starts at index 8,
      // after "SIP/2.0 ": "SIP/2.0 100 Trying" has a 1 there and is passed over, while "SIP/2.0
      // 403 Forbidden" has a 4 and ends the loop. The CSeq check keeps a late answer to the
      // MESSAGE from counting for the INVITE.
      if (answer.cseq == std::string("1 ") + c.method && answer.statusLine.compare(8, 1, "1") != 0) {
        status = answer.statusLine;
        break;
      }
    }
    EXPECT_EQ(status, "SIP/2.0 403 Forbidden");
  }
  // An absence cannot be waited for, so a late delivery gets this time to show before the counts
  // are taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(bob->recorder.count([](const auto& e) { return e.kind == "invite"; }), 0u) << "a stranger's call rang";
  EXPECT_EQ(bob->recorder.count([](const auto& e) { return e.kind == "messaging" && e.type == tsip_i_request; }), 0u)
      << "a stranger's message was delivered";

  // The same message from alice, through the registrar, is delivered.
  EXPECT_EQ(sendMessage(*alice, "sip:bob@127.0.0.1", "hello from alice", bob.get()), 200);
}

TEST_F(KamailioRegistrationTest, PublishesAndWithdrawsWithTheEntityTag) {
  auto alice = user("alice", "udp");
  // Declared after alice, so it is destroyed before her stack.
  PublicationSession publication(alice->stack.get());
  publication.setToUri("sip:alice@127.0.0.1");
  publication.addHeader("Event", "presence");
  publication.addHeader("Content-Type", "application/pidf+xml");
  std::string pidf = "<presence entity='sip:alice@127.0.0.1'/>";
  ASSERT_TRUE(publication.publish(pidf.data(), static_cast<unsigned>(pidf.size())));
  auto published =
      alice->recorder.waitFor([](const auto& e) { return e.kind == "publication" && e.type == tsip_ao_publish; });
  ASSERT_TRUE(published);
  EXPECT_EQ(published->code, 200);
  // alice never registers here, so this connected event is the publication's own, as is the
  // terminated one below.
  ASSERT_TRUE(alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
  ASSERT_TRUE(publication.unPublish());
  auto ended = alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_terminated); });
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 200);          // the SIP-If-Match matched
  EXPECT_FALSE(publication.unPublish());  // nothing left to withdraw
}

TEST_F(KamailioRegistrationTest, PresenceSubscriptionIsAnsweredWithNotify) {
  auto alice = user("alice", "udp");
  auto bob = user("bob", "udp");
  // Plays the presence server's part from alice's client, on her signalling thread: it accepts the
  // subscription first and then sends the state in a NOTIFY on the same session.
  alice->recorder.setOnIncoming([](SipSession* session, const RecordedEvent& event) {
    if (event.kind != "subscription") return;
    auto* subscription = static_cast<SubscriptionSession*>(session);
    subscription->accept();
    ActionConfig config;
    config.addHeader("Content-Type", "application/pidf+xml");
    config.addHeader("Subscription-State", "active;expires=300");
    config.addHeader("Event", "presence");
    std::string pidf = "<presence entity='sip:alice@127.0.0.1'/>";
    subscription->sendNotify(pidf.data(), static_cast<unsigned>(pidf.size()), &config);
  });
  // alice must be registered before bob subscribes, since the registrar finds her through her
  // contact. bob stays unregistered, so the dialog events he records belong to the subscription.
  ASSERT_TRUE(alice->registration->register_());
  ASSERT_TRUE(alice->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
  SubscriptionSession subscription(bob->stack.get());
  subscription.setToUri("sip:alice@127.0.0.1");
  subscription.addHeader("Event", "presence");
  subscription.addHeader("Accept", "application/pidf+xml");
  ASSERT_TRUE(subscription.subscribe());
  auto notify =
      bob->recorder.waitFor([](const auto& e) { return e.kind == "subscription" && e.type == tsip_i_notify; });
  ASSERT_TRUE(notify) << peer_->log();
  EXPECT_EQ(notify->body, "<presence entity='sip:alice@127.0.0.1'/>");
  ASSERT_TRUE(bob->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_connected); }));
  ASSERT_TRUE(subscription.unSubscribe());
  EXPECT_TRUE(bob->recorder.waitFor([](const auto& e) { return dialog(e, tsip_event_code_dialog_terminated); }));
}

}  // namespace
