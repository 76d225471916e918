/*
 * Checks that notifications posted through the engine's helper are queued for the main loop and
 * reach observers only when that loop runs. The tests register an observer with the default
 * center, post, confirm that nothing has arrived, then call runMain() to deliver. Observers are
 * keyed by the address of a local token and capture locals by reference, so each is removed before
 * its test returns. A last test covers the key-value extras that event arguments carry.
 */
#include "engine/services/impl/NgnNotificationCenter.h"

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "engine/services/impl/NgnEventArgs.h"
#include "tests/engine/spine/SpineTestEnv.h"

namespace {

class NotificationCenterTest : public SpineTest {};

class PingEventArgs : public NgnEventArgs {
 public:
  PingEventArgs(int thread, int seq) : thread(thread), seq(seq) {}
  int thread, seq;
};

}  // namespace

TEST_F(NotificationCenterTest, PostsFromManyThreadsArriveLaterOnMainInOrder) {
  // The test thread is the one the main loop is bound to, so its id is what the observer must see.
  const auto mainThread = std::this_thread::get_id();
  // Filled without a lock, because delivery is expected on the main thread alone; `offMain`
  // records a breach of that.
  std::vector<std::pair<int, int>> seen;
  bool offMain = false;
  int token = 0;
  platform::NotificationCenter::defaultCenter().addObserver(&token, "PingEventArgs_Name",
                                                            [&](const platform::Notification& n) {
                                                              if (std::this_thread::get_id() != mainThread)
                                                                offMain = true;
                                                              auto args = n.objectAs<PingEventArgs>();
                                                              ASSERT_TRUE(args);
                                                              seen.emplace_back(args->thread, args->seq);
                                                            });

  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([t] {
      for (int i = 0; i < 250; ++i) {
        NgnNotificationCenter::postNotificationOnMainThreadWithName("PingEventArgs_Name",
                                                                    std::make_shared<PingEventArgs>(t, i));
      }
    });
  }
  for (auto& p : posters) p.join();
  // The posters are joined first, so this proves that finished posts are still waiting, not merely
  // that they are slow.
  EXPECT_TRUE(seen.empty());  // nothing is delivered on the posting threads

  runMain();
  EXPECT_FALSE(offMain);
  ASSERT_EQ(seen.size(), 1000u);
  // Order is promised per poster only, since the four threads may interleave freely. `next[t]` is
  // the sequence number expected from thread t: (0,0), (2,0), (0,1) passes, while (0,1) before
  // (0,0) fails.
  std::map<int, int> next;
  for (auto [t, i] : seen) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    // Taken from `i` rather than incremented, so one gap does not make every later item of that
    // thread fail too.
    next[t] = i + 1;
  }
  platform::NotificationCenter::defaultCenter().removeObserver(&token);
}

TEST_F(NotificationCenterTest, PostOnMainIsDeliveredAfterThePostReturns) {
  int token = 0, calls = 0;
  platform::Value info;
  platform::NotificationCenter::defaultCenter().addObserver(&token, "NgnAppEventArgs_Name",
                                                            [&](const platform::Notification& n) {
                                                              ++calls;
                                                              info = n.userInfo;
                                                            });
  NgnNotificationCenter::postNotificationOnMainThreadWithName(
      "NgnAppEventArgs_Name", nullptr, platform::Value(platform::Dictionary{{"key", "meeting"}}));
  EXPECT_EQ(calls, 0);
  runMain();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(info["key"].asString(), "meeting");

  // Nobody listening: dropped quietly.
  NgnNotificationCenter::postNotificationOnMainThreadWithName("NobodyListens");
  runMain();
  platform::NotificationCenter::defaultCenter().removeObserver(&token);
}

TEST(NgnEventArgs, ExtrasKeepTheirValueOnNull) {
  NgnEventArgs args;
  EXPECT_TRUE(args.getExtraWithKey("k").isNull());
  args.putExtraWithKey("k", "v");
  // Putting a null neither erases nor replaces the stored value; the later put of 3 shows that a
  // real value does replace it.
  args.putExtraWithKey("k", platform::Value());
  EXPECT_EQ(args.getExtraWithKey("k").asString(), "v");
  args.putExtraWithKey("k", 3);
  EXPECT_EQ(args.getExtraWithKey("k").asInteger(), 3);
}
