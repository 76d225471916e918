// The acknowledgements of a chat stream: the server is told the run of
// handled stanzas from the first, so a stanza held back (a message not yet
// stored) keeps itself and everything after it unacknowledged, and a hold
// of a connection that ended counts for nothing on the next.
#include "messaging/xmpp/XMPPStreamManagement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::optional<std::string> ackOf(uint64_t h) { return "<a xmlns=\"urn:xmpp:sm:3\" h=\"" + std::to_string(h) + "\"/>"; }

TEST(XMPPStreamManagementTest, OnlyTheRunOfHandledStanzasFromTheFirstIsAcknowledged) {
  int wakes = 0;
  auto sm = std::make_shared<XMPPStreamManagement>([&] { ++wakes; });
  sm->reset();
  // Offered only by the features that name it; nothing counts before the
  // server has enabled it.
  sm->noteFeatures("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
  EXPECT_FALSE(sm->offered());
  sm->noteFeatures("<stream:features><sm xmlns='urn:xmpp:sm:3'><optional/></sm></stream:features>");
  EXPECT_TRUE(sm->offered());
  EXPECT_EQ(sm->count(), 0u);
  EXPECT_EQ(sm->acknowledgement(true), std::nullopt);

  sm->enable();
  const uint64_t epoch = sm->epoch();
  for (uint64_t n = 1; n <= 5; ++n) EXPECT_EQ(sm->count(), n);
  sm->handled(epoch, 1);
  sm->handled(epoch, 2);
  auto held = sm->hold(epoch, 3);  // a message waiting to be stored
  sm->handled(epoch, 4);
  sm->handled(epoch, 5);
  EXPECT_EQ(sm->acknowledgement(false), ackOf(2));
  EXPECT_EQ(sm->acknowledgement(false), std::nullopt) << "nothing new since the last one";
  EXPECT_EQ(sm->acknowledgement(true), ackOf(2)) << "the server's request is always answered";
  sm->handled(epoch, 9);  // never received: not counted
  const int before = wakes;
  held->done();
  held->done();
  EXPECT_EQ(wakes, before + 1);
  EXPECT_EQ(sm->acknowledgement(false), ackOf(5));

  // A hold let go without done() leaves its stanza to the server.
  sm->count();
  sm->hold(epoch, 6).reset();
  sm->count();
  sm->handled(epoch, 7);
  EXPECT_EQ(sm->handledInOrder(), 5u);

  // A new connection: the old hold counts for nothing, numbers start again.
  auto stale = sm->hold(epoch, 6);
  sm->reset();
  sm->enable();
  EXPECT_EQ(sm->count(), 1u);
  stale->done();
  EXPECT_EQ(sm->handledInOrder(), 0u);
  sm->handled(sm->epoch(), 1);
  EXPECT_EQ(sm->acknowledgement(false), ackOf(1));
}

}  // namespace
