#include "stack/sip/EventLoop.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitFor.h"

namespace stack {
namespace {

// Context switches of thread `tid` of this process so far: a thread that
// sleeps until something happens switches once per wake-up.
long threadSwitches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  long total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      total += std::stol(line.substr(line.find(':') + 1));
  }
  return total;
}

pid_t loopThreadId(EventLoop& loop) {
  pid_t tid = 0;
  loop.runSync([&] { tid = gettid(); });
  return tid;
}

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

// A loop with nothing due sleeps until something wakes it, however long
// (a capped wait ticks once a second or more), with or without an owner's
// hook that has nothing due; the hook's deadline, a timer far ahead and a
// post still wake it.
TEST(EventLoopTest, SleepsUntilItsNextDeadlineOrAWakeUp) {
  constexpr auto kIdle = std::chrono::milliseconds(2500);
  struct Case {
    const char* name;
    bool hook;
  } cases[] = {{"no hook", false}, {"hook with nothing due", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLoop loop;
    ASSERT_TRUE(loop.start());
    if (c.hook) loop.runSync([&] { loop.setWaitHook([] { return std::chrono::milliseconds::max(); }); });
    pid_t tid = loopThreadId(loop);
    long before = threadSwitches(tid);
    std::this_thread::sleep_for(kIdle);
    // A wake-up or two of a loaded machine; a once-a-second tick makes 3.
    EXPECT_LE(threadSwitches(tid) - before, 2) << "the idle loop wakes without cause";

    std::atomic<bool> fired{false};
    auto armed = std::chrono::steady_clock::now();
    loop.runSync([&] { loop.addTimer(std::chrono::milliseconds(1500), [&] { fired = true; }); });
    ASSERT_TRUE(testsupport::waitFor([&] { return fired.load(); }, std::chrono::seconds(10)));
    EXPECT_GE(std::chrono::steady_clock::now() - armed, std::chrono::milliseconds(1500));

    std::atomic<bool> ran{false};
    loop.post([&] { ran = true; });
    EXPECT_TRUE(testsupport::waitFor([&] { return ran.load(); }, std::chrono::seconds(2)));
    loop.runSync([&] { loop.setWaitHook(nullptr); });
    loop.stop();
  }

  // The owner's deadline bounds the sleep: a hook due every 100 ms is asked
  // again about ten times a second.
  EventLoop loop;
  ASSERT_TRUE(loop.start());
  std::atomic<int> asked{0};
  loop.runSync([&] {
    loop.setWaitHook([&] {
      ++asked;
      return std::chrono::milliseconds(100);
    });
  });
  int start = asked.load();
  EXPECT_TRUE(testsupport::waitFor([&] { return asked.load() - start >= 5; }, std::chrono::seconds(5)));
  loop.runSync([&] { loop.setWaitHook(nullptr); });
  loop.stop();
}

}  // namespace
}  // namespace stack
