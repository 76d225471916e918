#include "stack/sip/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/support/WaitFor.h"

namespace stack {
namespace {

TEST(EventLoopTest, RunsTimersInDueOrderAndSkipsCancelled) {
  EventLoop loop;
  ASSERT_TRUE(loop.start());
  std::vector<int> order;
  std::atomic<bool> done{false};
  loop.runSync([&] {
    loop.addTimer(std::chrono::milliseconds(60), [&] {
      order.push_back(3);
      done = true;
    });
    loop.addTimer(std::chrono::milliseconds(20), [&] { order.push_back(1); });
    EventLoop::TimerId cancelled = loop.addTimer(std::chrono::milliseconds(30), [&] { order.push_back(99); });
    loop.addTimer(std::chrono::milliseconds(40), [&] { order.push_back(2); });
    loop.cancelTimer(cancelled);
  });
  testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(1));
  loop.runSync([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  loop.stop();
}

TEST(EventLoopTest, PostedTasksRunOnTheLoopThreadInOrder) {
  EventLoop loop;
  ASSERT_TRUE(loop.start());
  std::vector<int> seen;
  bool onLoop = true;
  for (int i = 0; i < 100; ++i) {
    loop.post([&, i] {
      onLoop = onLoop && loop.inLoopThread();
      seen.push_back(i);
    });
  }
  ASSERT_TRUE(loop.runSync([] {}));
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(onLoop);
  EXPECT_FALSE(loop.inLoopThread());
  loop.stop();
  EXPECT_FALSE(loop.runSync([] {}));
}

}  // namespace
}  // namespace stack
