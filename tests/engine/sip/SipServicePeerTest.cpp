// The SIP service and its bridge against kamailio on loopback: registration
// with the registrar's X-Web, X-ID and X-Tag, a wrong password, a redirect,
// unregistration, and requests from a second user agent (a binding stack of
// ours registered as bob): MESSAGE, OPTIONS with X-Replace, presence
// SUBSCRIBE.
#include <gtest/gtest.h>

#include <csignal>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnMessagingSession.h"
#include "engine/sip/NgnRegistrationSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSubscriptionSession.h"
#include "stack/sip/StackLog.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tests/stack/binding/SipSocketPeer.h"

namespace {

using enginetest::Posted;
using stacktest::RecordedEvent;

class SipServicePeerTest : public enginetest::SipPeerFixture {};

TEST_F(SipServicePeerTest, RegistersTakesTheRegistrarsAddressesAndUnregisters) {
  registerAs("alice");
  EXPECT_EQ(registrationTypes(), (std::vector<int>{REGISTRATION_INPROGRESS, REGISTRATION_OK}));
  EXPECT_TRUE(sip_->isRegistered());
  EXPECT_TRUE(sip_->isRegisteredByUser());
  EXPECT_EQ(sip_->getRegistrationState(), CONN_STATE_CONNECTED);
  EXPECT_EQ(sip_->getSipStack()->getState(), STACK_STATE_STARTED);
  EXPECT_EQ(sip_->getDefaultIdentity(), "sip:alice@127.0.0.1");

  // X-Web without scheme: "http://" in front, 127.0.0.1 standing for the realm.
  EXPECT_EQ(sip_->getXWebUrl("/service/syncx.php"), "http://127.0.0.1:8088/app/service/syncx.php");
  EXPECT_EQ(sip_->getZEVRIID(), "4242");
  EXPECT_TRUE(sip_->isTulvexServer());
  EXPECT_EQ(engine_->zevriID(), "04242");
  auto tags = sip_->getXTag();
  EXPECT_EQ(tags["sws"], "wb.example.com");  // keys ignore case
  EXPECT_EQ(sip_->getSWSServer(), "wb.example.com");
  EXPECT_EQ(sip_->getPTTServer(), kNgnDefaultPttHost);  // "ptt" without value
  EXPECT_EQ(sip_->getSecondServers(), "127.0.0.1");     // the realm
  EXPECT_EQ(engine_->getSecondServers("127.0.0.1"), "127.0.0.1");

  // Registering again while registered keeps the stack.
  auto stack = sip_->getSipStack();
  ASSERT_EQ(sip_->registerIdentity(), 1);
  EXPECT_EQ(sip_->getSipStack(), stack);

  EXPECT_TRUE(sip_->unRegisterIdentity());
  ASSERT_TRUE(waitRegistration(UNREGISTRATION_OK));
  auto types = registrationTypes();
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[types.size() - 2], UNREGISTRATION_INPROGRESS);
  EXPECT_EQ(types.back(), UNREGISTRATION_OK);
  EXPECT_FALSE(sip_->isRegistered());
  EXPECT_FALSE(sip_->isRegisteredByUser());
  EXPECT_EQ(sip_->sipRegSession(), nullptr);
  EXPECT_FALSE(config_->getBoolWithKey(AUTO_LOGIN));
  EXPECT_EQ(sip_->getSipStack()->getState(), STACK_STATE_STOPPED);
  // Only the one unregistration is reported, not a second one for the stop.
  env_.runUntilIdle();
  EXPECT_EQ(std::count(types.begin(), types.end(), UNREGISTRATION_OK), 1);
}

// Even the most verbose log of a registration (the SIP message log at
// level 4) holds no password, digest response or push token.
TEST_F(SipServicePeerTest, RegistrationLogHoldsNoPasswordDigestOrToken) {
  struct Verbose {
    Verbose() { stack::setDebugLevel(4); }
    ~Verbose() { stack::setDebugLevel(3); }
  } verbose;
  engine_->setDeviceToken(std::string("push-tok-4711"));
  account("frank", "fr4nk-Pw-91");
  ASSERT_EQ(sip_->registerIdentity(), 1);
  ASSERT_TRUE(waitRegistration(REGISTRATION_OK)) << peer_->log();
  std::string all;
  for (const std::string& l : env_.logLines()) all += l + "\n";
  // The exchange was logged: the challenge, the answer and the token header.
  EXPECT_NE(all.find("WWW-Authenticate: Digest"), std::string::npos) << all;
  EXPECT_NE(all.find("response=\"***\""), std::string::npos) << all;
  EXPECT_NE(all.find("X-Token: ***"), std::string::npos) << all;
  for (const char* secret : {"fr4nk-Pw-91", "push-tok-4711"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " logged:\n" << all;
  }
  // No digest value of any length or algorithm after a response=.
  for (size_t at = all.find("response="); at != std::string::npos; at = all.find("response=", at + 1)) {
    std::string value = all.substr(at + 9, 40);
    if (!value.empty() && value[0] == '"') value.erase(0, 1);
    EXPECT_LT(value.find_first_not_of("0123456789abcdefABCDEF"), 8u) << value;
  }
}

TEST_F(SipServicePeerTest, TransportErrorsReRegisterAtMostOnceASecond) {
  registerAs("alice");
  auto count = [this] {
    auto lines = env_.logLines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("Transport error: REGISTER again") != std::string::npos;
    });
  };
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) sip_->reRegisterAfterTransportError();
  ASSERT_TRUE(env_.runUntil([&] { return count() == 1; }, platform::seconds(3)));
  for (int i = 0; i < 50; ++i) sip_->reRegisterAfterTransportError();
  ASSERT_TRUE(env_.runUntil([&] { return count() == 2; }, platform::seconds(3)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  env_.runUntil([] { return false; }, platform::milliseconds(300));
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(sip_->isRegistered());
}

// The registrar freezes (SIGSTOP) while we are registered over TCP: the
// unanswered ping is the lost flow, the service's REGISTER after it gets no
// answer either, and the service stops showing the user registered within
// a bound of seconds, well inside the REGISTER's transaction time (32 s).
// Once the registrar runs again the next registration succeeds.
TEST_F(SipServicePeerTest, AFrozenRegistrarEndsTheRegistrationWithinSeconds) {
  SipStack::setValue("KeepAlivesInterval", 2);
  struct Restore {
    ~Restore() {
      peer_->signal(SIGCONT);
      SipStack::setValue("KeepAlivesInterval", 30);
    }
  } restore;
  account("alice");
  config_->setStringWithKey(NETWORK_TRANSPORT, "tcp");
  ASSERT_EQ(sip_->registerIdentity(), 1);
  ASSERT_TRUE(waitRegistration(REGISTRATION_OK)) << peer_->log();

  ASSERT_TRUE(peer_->signal(SIGSTOP));
  auto frozen = std::chrono::steady_clock::now();
  const auto ended = [&] {
    auto state = sip_->getRegistrationState();
    return state != CONN_STATE_CONNECTED && state != CONN_STATE_CONNECTING;
  };
  ASSERT_TRUE(env_.runUntil(ended, platform::seconds(25)))
      << "still registered to a frozen registrar";
  EXPECT_FALSE(sip_->isRegistered());
  // A ping each second, its pong awaited a second; the service registers
  // again a second later at most, and that REGISTER is given 8 s (its new
  // connection's own unanswered ping may end it sooner).
  EXPECT_LE(std::chrono::steady_clock::now() - frozen, std::chrono::seconds(13));

  ASSERT_TRUE(peer_->signal(SIGCONT));
  ASSERT_EQ(sip_->registerIdentity(), 1);
  EXPECT_TRUE(env_.runUntil([&] { return sip_->isRegistered(); }, platform::seconds(15))) << peer_->log();
}

TEST_F(SipServicePeerTest, WrongPasswordFailsWithTheServersCode) {
  account("alice", "wrong");
  ASSERT_EQ(sip_->registerIdentity(), 1);
  auto failed = waitRegistration(REGISTRATION_NOK);
  ASSERT_TRUE(failed);
  short code = failed->as<NgnRegistrationEventArgs>()->sipCode();
  EXPECT_TRUE(code == 401 || code == 403) << code;
  EXPECT_FALSE(sip_->isRegistered());
  EXPECT_EQ(sip_->sipRegSession(), nullptr);
  // The next attempt recycles the stack.
  account("alice");
  auto old = sip_->getSipStack();
  ASSERT_EQ(sip_->registerIdentity(), 1);
  EXPECT_NE(sip_->getSipStack(), old);
  ASSERT_TRUE(waitRegistration(REGISTRATION_OK));
}

TEST_F(SipServicePeerTest, RedirectStoresTheFailOverServerBeforeTheEvent) {
  account("moved");
  std::optional<std::string> serverAtEvent;
  platform::NotificationCenter::defaultCenter().addObserver(&serverAtEvent, kNgnRegistrationEventArgs_Name,
                                                            [&](const platform::Notification& n) {
                                                              auto e = n.objectAs<NgnRegistrationEventArgs>();
                                                              if (e && e->eventType() == REGISTRATION_NOK)
                                                                serverAtEvent = engine_->getSecondServers("127.0.0.1");
                                                            });
  ASSERT_EQ(sip_->registerIdentity(), 1);
  auto failed = waitRegistration(REGISTRATION_NOK);
  platform::NotificationCenter::defaultCenter().removeObserver(&serverAtEvent);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->as<NgnRegistrationEventArgs>()->sipCode(), 302);
  EXPECT_EQ(serverAtEvent, "backup.example.com");
}

TEST_F(SipServicePeerTest, IncomingMessageReachesTheMessagingEventWithItsExtras) {
  registerAs("alice");
  startBob();
  MessagingSession message(bob_->stack.get());
  message.setToUri("sip:alice@127.0.0.1");
  message.addHeader("Content-Type", "text/plain; charset=utf-8");
  std::string text = "h\xC3\xA9llo";
  ASSERT_TRUE(message.send(text.data(), static_cast<unsigned>(text.size())));
  auto isAnswer = [](const RecordedEvent& e) { return e.kind == "messaging" && e.type == tsip_ao_request; };
  auto got = waitPosted([](const Posted& p) {
    auto e = p.as<NgnMessagingEventArgs>();
    return e && e->eventType() == MESSAGING_EVENT_INCOMING;
  });
  ASSERT_TRUE(got);
  auto e = got->as<NgnMessagingEventArgs>();
  EXPECT_EQ(e->payload(), text);
  EXPECT_EQ(e->getExtraWithKey("from").asString(), "sip:bob@127.0.0.1");
  EXPECT_EQ(e->getExtraWithKey("username").asString(), "bob");
  EXPECT_EQ(e->getExtraWithKey("contentType").asString(), "text/plain; charset=utf-8");
  // Not answered before it is stored: the 200 goes with the confirmation
  // the shell gives once the message's row is committed.
  env_.runUntil([] { return false; }, platform::seconds(0.5));
  EXPECT_EQ(bob_->recorder.count(isAnswer), 0u) << "answered before it was stored";
  ASSERT_TRUE(e->confirmation());
  EXPECT_TRUE(e->confirmation()->senderWaits());
  e->confirmation()->confirm();
  auto answer = bob_->recorder.waitFor(isAnswer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, 200);
  // The session does not linger in its table once answered.
  NgnSessionId incomingId = e->sessionId();
  got.reset();
  e.reset();
  EXPECT_TRUE(
      env_.runUntil([incomingId] { return !NgnMessagingSession::hasSessionWithId(incomingId); }, platform::seconds(3)));

  // One that cannot be stored is refused: its sender knows it did not arrive.
  std::string second = "not stored";
  ASSERT_TRUE(message.send(second.data(), static_cast<unsigned>(second.size())));
  auto refused = waitPosted([&](const Posted& p) {
    auto m = p.as<NgnMessagingEventArgs>();
    return m && m->eventType() == MESSAGING_EVENT_INCOMING && m->payload() == second;
  });
  ASSERT_TRUE(refused);
  refused->as<NgnMessagingEventArgs>()->confirmation()->refuse();
  auto refusal = bob_->recorder.waitFor([&](const RecordedEvent& r) { return isAnswer(r) && r.code != 200; });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, 500);
  EXPECT_EQ(refusal->phrase, "Message Not Stored");

  // And the other way: our MESSAGE to bob, answered 200.
  bob_->recorder.setOnIncoming([](SipSession* s, const RecordedEvent& ev) {
    if (ev.kind == "messaging") static_cast<MessagingSession*>(s)->accept();
  });
  auto sent = NgnMessagingSession::sendTextMessageWithSipStack(sip_->getSipStack(), "sip:bob@127.0.0.1", "hi bob",
                                                               "text/plain");
  ASSERT_TRUE(sent);
  NgnSessionId id = sent->getId();
  auto ok = waitPosted([id](const Posted& p) {
    auto m = p.as<NgnMessagingEventArgs>();
    return m && m->sessionId() == id && m->eventType() == MESSAGING_EVENT_SUCCESS;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->as<NgnMessagingEventArgs>()->getExtraWithKey("from").asString(), "sip:alice@127.0.0.1");
  ASSERT_TRUE(waitPosted([id](const Posted& p) {
    auto m = p.as<NgnMessagingEventArgs>();
    return m && m->sessionId() == id && m->eventType() == MESSAGING_EVENT_TERMINATED;
  }));
  sent.reset();
  // The bridge lets go of it once its dialog has ended.
  EXPECT_TRUE(env_.runUntil([id] { return !NgnMessagingSession::hasSessionWithId(id); }, platform::seconds(3)));
}

TEST_F(SipServicePeerTest, OptionsWithXReplaceReportsTheReplacedRegistration) {
  // kamailio hands OPTIONS for "echo" to its registered contact.
  registerAs("echo");
  startBob();
  OptionsSession options(bob_->stack.get());
  options.setToUri("sip:echo@127.0.0.1");
  ActionConfig config;
  config.addHeader("X-Replace", "other-device");
  ASSERT_TRUE(options.send(&config));
  auto replaced = waitRegistration(REGISTRATION_REPLACED);
  ASSERT_TRUE(replaced) << peer_->log();
  auto e = replaced->as<NgnRegistrationEventArgs>();
  EXPECT_EQ(e->sessionId(), 0);
  EXPECT_EQ(e->sipCode(), 400);
  auto answer = bob_->recorder.waitFor(
      [](const RecordedEvent& ev) { return ev.kind == "options" && ev.type == tsip_ao_request; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, 200);
  env_.runUntilIdle();
  for (const auto& p : posted_) EXPECT_EQ(p.as<NgnOptionEventArgs>(), nullptr) << "no options event";
}

TEST_F(SipServicePeerTest, PresenceSubscribeIsAnsweredWithPidfNotify) {
  sip_->setPresenceHooks({[] { return 3; }, [] { return std::optional<std::string>(); }, nullptr});
  registerAs("alice");
  startBob();
  SubscriptionSession subscription(bob_->stack.get());
  subscription.setToUri("sip:alice@127.0.0.1");
  subscription.addHeader("Event", "Presence");
  subscription.addHeader("Accept", "application/pidf+xml");
  ASSERT_TRUE(subscription.subscribe());
  auto notify = bob_->recorder.waitFor(
      [](const RecordedEvent& e) { return e.kind == "subscription" && e.type == tsip_i_notify; });
  ASSERT_TRUE(notify) << peer_->log();
  EXPECT_NE(notify->body.find("entity='sip:alice@127.0.0.1'"), std::string::npos) << notify->body;
  EXPECT_NE(notify->body.find("<rpid:away/>"), std::string::npos) << notify->body;

  // Another package is refused.
  SubscriptionSession dialog(bob_->stack.get());
  dialog.setToUri("sip:alice@127.0.0.1");
  dialog.addHeader("Event", "dialog");
  ASSERT_TRUE(dialog.subscribe());
  auto refused = bob_->recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "subscription" && e.type == tsip_ao_subscribe && e.session == dialog.getId();
  });
  ASSERT_TRUE(refused);
  EXPECT_GE(refused->code, 400);
}

}  // namespace

namespace {

// A request outside any dialog, from the raw socket `from`, for alice at the
// client's own port.
std::string strangersRequest(const std::string& method, uint16_t port, uint16_t from, const std::string& extra,
                             const std::string& body, const std::string& type) {
  std::string me = "127.0.0.1:" + std::to_string(from);
  std::string text = method + " sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n";
  text += "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bKstranger" + method + ";rport\r\n";
  text += "Max-Forwards: 70\r\nFrom: \"Bob Baker\" <sip:bob@127.0.0.1>;tag=stranger\r\n";
  text += "To: <sip:alice@127.0.0.1>\r\nCall-ID: stranger-" + method + "@127.0.0.1\r\nCSeq: 1 " + method + "\r\n";
  text += "Contact: <sip:bob@" + me + ">\r\n" + extra;
  if (!body.empty()) text += "Content-Type: " + type + "\r\n";
  return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST_F(SipServicePeerTest, RequestsStraightToThePortFromAStrangerAreRefusedAndHeardOfNowhere) {
  registerAs("alice");
  SipStack* stack = sip_->getSipStack() ? sip_->getSipStack()->getStack() : nullptr;
  ASSERT_NE(stack, nullptr);
  stacktest::SipSocketPeer stranger(false, stack->boundLocalPort());
  ASSERT_TRUE(stranger.ok());
  const char* sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\n";
  const struct {
    const char* method;
    const char* extra;
    const char* body;
    const char* type;
  } cases[] = {
      {"MESSAGE", "", "Bob's words, not Bob's", "text/plain"},
      {"INVITE", "", sdp, "application/sdp"},
      {"OPTIONS", "X-Replace: elsewhere\r\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_TRUE(stranger.send(strangersRequest(c.method, stack->boundLocalPort(), stranger.port(), c.extra, c.body,
                                               c.type)));
    stacktest::SocketAnswer answer;
    bool closed = false;
    bool final = false;
    while (!final && stranger.receive(&answer, &closed, std::chrono::milliseconds(5000)))
      final = answer.statusLine.compare(8, 1, "1") != 0;
    EXPECT_EQ(answer.statusLine, "SIP/2.0 403 Forbidden");
  }
  env_.runUntil([] { return false; }, platform::seconds(0.5));
  for (const auto& p : posted_) {
    if (auto e = p.as<NgnMessagingEventArgs>()) {
      EXPECT_NE(e->eventType(), MESSAGING_EVENT_INCOMING);
    }
    if (auto e = p.as<NgnInviteEventArgs>()) {
      EXPECT_NE(e->eventType(), INVITE_EVENT_INCOMING);
    }
    if (auto e = p.as<NgnRegistrationEventArgs>()) {
      EXPECT_NE(e->eventType(), REGISTRATION_REPLACED);
    }
  }
  EXPECT_TRUE(sip_->isRegistered());

  // The same MESSAGE through the registrar is delivered.
  startBob();
  MessagingSession message(bob_->stack.get());
  message.setToUri("sip:alice@127.0.0.1");
  std::string text = "Bob's words, not Bob's";
  ASSERT_TRUE(message.send(text.data(), static_cast<unsigned>(text.size())));
  auto got = waitPosted([&](const Posted& p) {
    auto m = p.as<NgnMessagingEventArgs>();
    return m && m->eventType() == MESSAGING_EVENT_INCOMING && m->payload() == text;
  });
  ASSERT_TRUE(got);
  got->as<NgnMessagingEventArgs>()->confirmation()->confirm();
}
