// Session base and tables: ids, URIs, lifetime through keepAlive and the
// callers' references, and the null-stack refusals.
#include <gtest/gtest.h>

#include <thread>

#include "engine/sip/NgnMessagingSession.h"
#include "engine/sip/NgnOptionsSession.h"
#include "engine/sip/NgnPublicationSession.h"
#include "engine/sip/NgnRegistrationSession.h"
#include "engine/sip/NgnSubscriptionSession.h"
#include "stack/binding/SipCallback.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

// Exercises the session classes' factories, id tables and lifetime rules on a local stack that the
// fixture builds but never starts, so no test here needs a server. A created session is owned by
// itself, until keepAlive(false), and by whoever holds its shared_ptr; its class's static table
// finds it by id until both are gone. Because those tables outlive a single test, each test that
// creates sessions ends by letting them go, or they would still be listed in the next one.
class SipSessionTest : public platform::test::PlatformTest {
 protected:
  // Declared before stack_ because the stack is given its address: members are built in this order
  // and destroyed in reverse, so the callback outlives the fixture's reference to the stack.
  SipCallback callback_;
  std::shared_ptr<NgnSipStack> stack_ =
      NgnSipStack::initWithSipCallback(&callback_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
};

TEST_F(SipSessionTest, NullStackGivesNoSession) {
  EXPECT_EQ(NgnMessagingSession::sendTextMessageWithSipStack(nullptr, "sip:b@h", "hi", "text/plain"), nullptr);
  EXPECT_EQ(NgnOptionsSession::createOutgoingSessionWithStack(nullptr), nullptr);
  EXPECT_EQ(NgnRegistrationSession::createOutgoingSessionWithStack(nullptr, 600), nullptr);
  EXPECT_EQ(NgnSubscriptionSession::createOutgoingSessionWithStack(nullptr), nullptr);
  EXPECT_EQ(NgnPublicationSession::createOutgoingSessionWithStack(nullptr), nullptr);
  EXPECT_TRUE(env.logContains("Null Sip Stack"));
}

TEST_F(SipSessionTest, SessionStaysListedWhileItKeepsItselfOrIsHeld) {
  auto session = NgnMessagingSession::createOutgoingSessionWithStack(stack_, "sip:bob@127.0.0.1");
  ASSERT_TRUE(session);
  NgnSessionId id = session->getId();
  EXPECT_GT(id, 0);
  EXPECT_EQ(NgnMessagingSession::getSessionWithId(id), session);
  // Tables are per class.
  EXPECT_FALSE(NgnOptionsSession::hasSessionWithId(id));

  NgnMessagingSession::releaseSession(&session);
  EXPECT_EQ(session, nullptr);
  // The lookup returns a new owning reference, so from here the session has two owners: itself and
  // again.
  auto again = NgnMessagingSession::getSessionWithId(id);
  ASSERT_TRUE(again) << "the session keeps itself until its dialog ends";
  // Drops only the session's own reference; again is now the last one, and its reset below takes
  // the id out of the table.
  again->keepAlive(false);
  EXPECT_TRUE(NgnMessagingSession::hasSessionWithId(id)) << "a user still holds it";
  again.reset();
  EXPECT_FALSE(NgnMessagingSession::hasSessionWithId(id));
  NgnMessagingSession::releaseSession(nullptr);  // nothing to do
}

TEST_F(SipSessionTest, ConcurrentCreationKeepsEverySession) {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<std::shared_ptr<NgnOptionsSession>> made;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto s = NgnOptionsSession::createOutgoingSessionWithStack(stack_);
        // Guards only the vector. Creation stays outside the lock so that the four threads really
        // compete for the session table and the id counter.
        std::lock_guard lock(mutex);
        made.push_back(s);
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(made.size(), 80u);
  for (auto& s : made) EXPECT_EQ(NgnOptionsSession::getSessionWithId(s->getId()), s);
  // Order does not matter between this and clear(), but both are needed: 80 sessions (4 threads of
  // 20) each have their own reference and the one in made.
  for (auto& s : made) s->keepAlive(false);
  made.clear();
  EXPECT_EQ(NgnOptionsSession::getAllSessions().size(), 0u);
}

TEST_F(SipSessionTest, RefusedUriKeepsTheOldOneAndPartiesFollowDirection) {
  auto session = NgnMessagingSession::createOutgoingSessionWithStack(stack_, "sip:bob@127.0.0.1");
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->setToUri("not a uri"));
  EXPECT_EQ(session->getToUri(), "sip:bob@127.0.0.1");
  EXPECT_TRUE(env.logContains("not a uri is invalid as ToUri"));
  // With To still bob and From now alice, the two possible answers differ, so the next check shows
  // which header was picked.
  EXPECT_TRUE(session->setFromUri("sip:alice@127.0.0.1"));
  // Messaging sessions never count as outgoing: the remote party is From.
  EXPECT_EQ(session->getRemotePartyUri(), "sip:alice@127.0.0.1");

  auto subscription = NgnSubscriptionSession::createOutgoingSessionWithStack(stack_, "sip:carol@127.0.0.1");
  ASSERT_TRUE(subscription);
  EXPECT_TRUE(subscription->isOutgoing());
  EXPECT_EQ(subscription->getRemotePartyUri(), "sip:carol@127.0.0.1");
  EXPECT_EQ(subscription->eventPackage(), EventPackage_Presence);
  session->keepAlive(false);
  subscription->keepAlive(false);
}

TEST_F(SipSessionTest, RegistrationValuesAndNullSessionRefusals) {
  auto reg = NgnRegistrationSession::createOutgoingSessionWithStack(stack_, 600);
  ASSERT_TRUE(reg);
  reg->setMXTag("sws=a");
  EXPECT_EQ(reg->mXTag(), "sws=a");
  EXPECT_EQ(reg->mXWebUrl(), "");
  // Not started: nothing can be sent.
  EXPECT_FALSE(reg->register_());
  reg->keepAlive(false);

  // Unlike nullptr, this is a real object and passes the factory's stack check; the refusal comes
  // later, from each call that needs the underlying session.
  auto empty = NgnSipStack::emptyStack();
  auto orphan = NgnOptionsSession::createOutgoingSessionWithStack(empty);
  ASSERT_TRUE(orphan);
  EXPECT_FALSE(orphan->send());
  EXPECT_FALSE(orphan->addHeaderWithName("X-Status", "1"));
  EXPECT_TRUE(env.logContains("Null session"));
  orphan->keepAlive(false);
}

}  // namespace
