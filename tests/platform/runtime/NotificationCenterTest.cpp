/*
 * Checks how notifications find their observers: matching by name and sender, order of delivery,
 * the ways to unregister, and changes made while a post is running. Each test uses a center of its
 * own. Owners and senders are plain local integers, since their addresses serve as identity and
 * their values play no part. The last test posts from several threads while observers come and go.
 */
#include "platform/NotificationCenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

using ::testing::ElementsAre;

struct Payload : Object {
  explicit Payload(int v) : value(v) {}
  int value;
};
// A second object type, so that a test can ask a notification for a type it does not carry.
struct Other : Object {};

TEST(NotificationCenterTest, MatchesByNameAndSender) {
  NotificationCenter nc;
  int a = 0, b = 0;
  // Two objects with equal values but different addresses, which is what tells the senders apart.
  const int senderA = 0, senderB = 0;
  struct Case {
    const char* observed;
    const void* sender;
    const char* posted;
    const void* postedBy;
    bool delivered;
  };
  const Case cases[] = {
      {"X", nullptr, "X", &senderA, true},    // any sender
      {"X", nullptr, "Y", &senderA, false},   // other name
      {"X", &senderA, "X", &senderA, true},   // right sender
      {"X", &senderA, "X", &senderB, false},  // wrong sender
      {"X", &senderA, "X", nullptr, false},   // no sender
      {"", nullptr, "Z", nullptr, true},      // empty name: every notification
      {"", &senderB, "Z", &senderB, true},
  };
  for (const Case& c : cases) {
    int calls = 0;
    // The callback refers to a counter that lives for one pass of the loop, so the observer is
    // removed before the pass ends. That also keeps earlier cases from being counted in later
    // ones.
    nc.addObserver(
        &a, c.observed, [&](const Notification&) { calls++; }, c.sender);
    nc.post(c.posted, c.postedBy);
    EXPECT_EQ(calls, c.delivered ? 1 : 0) << c.observed << " / " << c.posted;
    nc.removeObserver(&a);
  }
  (void)b;
  EXPECT_EQ(nc.observerCount(), 0u);
}

TEST(NotificationCenterTest, DeliversObjectAndUserInfoInRegistrationOrder) {
  NotificationCenter nc;
  std::vector<int> order;
  int owner = 0;
  nc.addObserver(&owner, "N", [&](const Notification& n) {
    // A failed ASSERT here leaves just the callback, not the test; the order check after the post
    // would then miss the 1.
    ASSERT_TRUE(n.objectAs<Payload>());
    EXPECT_EQ(n.objectAs<Payload>()->value, 7);
    EXPECT_FALSE(n.objectAs<Other>());
    EXPECT_EQ(n.userInfo["key"].asString(), "meeting");
    order.push_back(1);
  });
  nc.addObserver(&owner, "N", [&](const Notification&) { order.push_back(2); });
  nc.post("N", nullptr, std::make_shared<Payload>(7), Dictionary{{"key", "meeting"}});
  EXPECT_THAT(order, ElementsAre(1, 2));
}

TEST(NotificationCenterTest, RemovalByOwnerNameAndToken) {
  NotificationCenter nc;
  int o1 = 0, o2 = 0;
  std::vector<std::string> got;
  nc.addObserver(&o1, "A", [&](const Notification&) { got.push_back("o1A"); });
  nc.addObserver(&o1, "B", [&](const Notification&) { got.push_back("o1B"); });
  // The token stands for this single registration, while removal by owner can take several at
  // once.
  uint64_t tok = nc.addObserver(&o2, "A", [&](const Notification&) { got.push_back("o2A"); });
  nc.removeObserver(&o1, "A");
  nc.post("A");
  nc.post("B");
  // With o1 gone from "A" but still on "B", the two posts reach o2 first and then o1.
  EXPECT_THAT(got, ElementsAre("o2A", "o1B"));
  got.clear();
  nc.removeObserverToken(tok);
  nc.removeObserver(&o1);
  nc.post("A");
  nc.post("B");
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(nc.observerCount(), 0u);
}

TEST(NotificationCenterTest, ObserverRemovedDuringDeliveryIsNotCalledAfterwards) {
  NotificationCenter nc;
  int first = 0, second = 0, third = 0;
  std::vector<std::string> got;
  // Both removals run inside a delivery of the same center, so they must neither hang nor upset
  // the walk over the observers. The second observer was registered when the post began and must
  // still be skipped.
  nc.addObserver(&first, "N", [&](const Notification&) {
    got.push_back("first");
    nc.removeObserver(&second);  // a later observer of the same post
    nc.removeObserver(&first);   // and itself
  });
  nc.addObserver(&second, "N", [&](const Notification&) { got.push_back("second"); });
  nc.addObserver(&third, "N", [&](const Notification&) {
    got.push_back("third");
    // Added during delivery: not part of this post.
    nc.addObserver(&third, "N", [&](const Notification&) { got.push_back("late"); });
  });
  nc.post("N");
  EXPECT_THAT(got, ElementsAre("first", "third"));
}

TEST(NotificationCenterTest, ConcurrentPostsAndRemovals) {
  NotificationCenter nc;
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&] {
      while (!stop) nc.post("N");
    });
  }
  for (int round = 0; round < 200; ++round) {
    // The observer's state dies right after the removal: the removal must
    // wait for deliveries still running on the posting threads.
    auto state = std::make_unique<std::atomic<int>>(0);
    int owner = 0;
    // Keeps a bare pointer to the state. The yield between the two additions makes it likelier
    // that the removal arrives in the middle of a callback, when the second addition still needs
    // the state.
    nc.addObserver(&owner, "N", [&calls, s = state.get()](const Notification&) {
      s->fetch_add(1);
      std::this_thread::yield();
      s->fetch_add(1);
      calls++;
    });
    std::this_thread::yield();
    // Called from a thread that is not delivering, so it has to return after running callbacks
    // have ended; the next line frees what they use.
    nc.removeObserver(&owner);
    state.reset();
  }
  // The posters loop until they see this flag, and they must be joined before the center and the
  // counters go out of scope.
  stop = true;
  for (auto& p : posters) p.join();
  EXPECT_EQ(nc.observerCount(), 0u);
}

}  // namespace
}  // namespace platform
