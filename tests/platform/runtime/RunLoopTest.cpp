#include "platform/RunLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <map>
#include <thread>
#include <vector>

#include "platform/Dispatch.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"

namespace platform {
namespace {

using test::PlatformTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST_F(PlatformTest, TimersFireInVirtualTimeOrder) {
  std::vector<std::string> fired;
  // Scheduled out of order; equal times keep scheduling order.
  struct Case {
    int ms;
    const char* name;
  };
  const Case cases[] = {{300, "c"}, {100, "a"}, {200, "b1"}, {200, "b2"}, {0, "now"}, {1000, "late"}};
  std::map<std::string, TimePoint> firedAt;
  for (const Case& c : cases) {
    env.loop().postAfter(milliseconds(c.ms), [&, c] {
      fired.push_back(c.name);
      firedAt[c.name] = env.clock()->now();
    });
  }
  const TimePoint start = env.clock()->now();
  env.advance(milliseconds(500));
  EXPECT_THAT(fired, ElementsAre("now", "a", "b1", "b2", "c"));
  // The clock stands at each timer's own time while it runs.
  EXPECT_EQ(firedAt["a"] - start, milliseconds(100));
  EXPECT_EQ(firedAt["c"] - start, milliseconds(300));
  EXPECT_EQ(env.clock()->now() - start, milliseconds(500));
  EXPECT_EQ(env.loop().pendingTimers(), 1u);
  env.advance(milliseconds(500));
  EXPECT_EQ(fired.back(), "late");
  EXPECT_EQ(env.loop().pendingTimers(), 0u);
}

TEST_F(PlatformTest, TimerScheduledByATimerFiresWithinTheSameAdvance) {
  std::vector<int> at;
  const TimePoint start = env.clock()->now();
  auto stamp = [&] { at.push_back(static_cast<int>((env.clock()->now() - start) / milliseconds(1))); };
  env.loop().postAfter(milliseconds(100), [&] {
    stamp();
    env.loop().postAfter(milliseconds(50), stamp);  // due at 150, before the one at 200
  });
  env.loop().postAfter(milliseconds(200), stamp);
  env.advance(seconds(1));
  EXPECT_THAT(at, ElementsAre(100, 150, 200));
}

// A timer is not held back by jobs that keep posting more (frames that each
// take longer than the frame interval): it runs before the first job posted
// after it fell due, and a job posted before then still runs first.
TEST_F(PlatformTest, ADueTimerRunsBetweenJobsThatKeepPostingMore) {
  int jobs = 0, jobsBeforeTimer = -1;
  env.loop().postAfter(milliseconds(5), [&] { jobsBeforeTimer = jobs; });
  std::function<void()> job = [&] {
    ++jobs;
    env.clock()->advance(milliseconds(2));  // each job takes 2 ms
    if (jobs < 50) env.loop().post(job);
  };
  env.loop().post(job);
  env.loop().runUntilIdle();
  EXPECT_EQ(jobs, 50);
  // Due at 5 ms: after the job posted at 4 ms, before the one posted at 6 ms.
  EXPECT_EQ(jobsBeforeTimer, 3);

  std::vector<std::string> order;
  env.loop().post([&] { order.push_back("posted first"); });
  env.loop().postAfter(milliseconds(0), [&] { order.push_back("due as posted"); });
  env.loop().postAfter(milliseconds(1), [&] { order.push_back("fell due earlier"); });
  env.clock()->advance(milliseconds(3));
  env.loop().post([&] { order.push_back("posted later"); });
  env.loop().runUntilIdle();
  EXPECT_THAT(order, ElementsAre("posted first", "due as posted", "fell due earlier", "posted later"));
}

TEST_F(PlatformTest, CancelledDelayedCallNeverRuns) {
  bool ran = false;
  DelayedHandle h = env.loop().postAfter(seconds(1), [&] { ran = true; });
  DelayedHandle copy = h;
  EXPECT_TRUE(h.isPending());
  copy.cancel();  // copies share the job
  EXPECT_FALSE(h.isPending());
  EXPECT_EQ(env.loop().pendingTimers(), 0u);
  env.advance(seconds(10));
  EXPECT_FALSE(ran);

  // Cancelled by an earlier job of the same advance.
  bool second = false;
  DelayedHandle later = env.loop().postAfter(seconds(2), [&] { second = true; });
  env.loop().postAfter(seconds(1), [&] { later.cancel(); });
  env.advance(seconds(5));
  EXPECT_FALSE(second);
  // Cancelling after the run is harmless.
  DelayedHandle done = env.loop().postAfter(seconds(1), [] {});
  env.advance(seconds(1));
  EXPECT_FALSE(done.isPending());
  done.cancel();
  DelayedHandle().cancel();
}

TEST(RunLoopTest, CancelFromAnotherThreadWinsOrTheJobRunsWhole) {
  // Real clock: the job is due now, the cancel races the loop. Either the
  // cancel stopped the job, which then never runs, or the job had started
  // and runs whole, exactly once.
  for (int round = 0; round < 200; ++round) {
    RunLoop loop;
    std::atomic<int> runs{0};
    DelayedHandle h = loop.postAfter(Duration::zero(), [&] { runs++; });
    std::atomic<bool> cancelled{false};
    std::atomic<bool> won{false};
    std::thread t([&] {
      won = h.cancel();
      cancelled = true;
    });
    loop.runUntil([&] { return cancelled.load(); }, seconds(5));
    t.join();
    loop.runUntilIdle();
    EXPECT_EQ(runs.load(), won ? 0 : 1) << "round " << round;
    EXPECT_FALSE(h.cancel());
  }
}

TEST_F(PlatformTest, PostsFromFourThreadsArriveOnceInPerThreadOrder) {
  constexpr int kThreads = 4, kPosts = 500;
  std::vector<std::pair<int, int>> seen;  // touched on the main loop only
  std::vector<std::thread> threads;
  // The main loop runs while the threads post.
  std::atomic<int> done{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        dispatch::mainAsync([&seen, t, i] {
          EXPECT_TRUE(dispatch::isMainThread());
          seen.emplace_back(t, i);
        });
      }
      done++;
    });
  }
  EXPECT_TRUE(env.runUntil([&] { return done == kThreads && seen.size() == kThreads * kPosts; }, seconds(20)));
  for (auto& th : threads) th.join();
  env.runUntilIdle();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kPosts));
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : seen) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
  EXPECT_THAT(next, ElementsAreArray(std::vector<int>(kThreads, kPosts)));
}

TEST(RunLoopTest, RunUntilOnARealClockWaitsForOtherThreads) {
  RunLoop loop;
  std::atomic<bool> flag{false};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.post([&] { flag = true; });
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }, seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  t.join();

  // And gives up at the time-out, having waited for it.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop.runUntil([] { return false; }, milliseconds(80)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
}

TEST(RunLoopTest, RealTimersFireAndRunStopsFromAnotherThread) {
  RunLoop loop;
  std::vector<int> order;
  loop.postAfter(milliseconds(30), [&] { order.push_back(2); });
  loop.postAfter(milliseconds(10), [&] { order.push_back(1); });
  loop.postAfter(milliseconds(40), [&] { loop.stop(); });
  loop.run();
  EXPECT_THAT(order, ElementsAre(1, 2));

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.stop();
  });
  loop.run();  // returns once the other thread stops it
  stopper.join();
}

TEST_F(PlatformTest, RunUntilOnAVirtualClockAdvancesToEachTimer) {
  int fired = 0;
  env.loop().postAfter(seconds(30), [&] { fired++; });
  env.loop().postAfter(seconds(60), [&] { fired++; });
  const TimePoint start = env.clock()->now();
  EXPECT_TRUE(env.runUntil([&] { return fired == 2; }, seconds(120)));
  EXPECT_EQ(env.clock()->now() - start, seconds(60));
  // A timer past the time-out does not fire; the clock ends at the time-out.
  env.loop().postAfter(seconds(100), [&] { fired++; });
  EXPECT_FALSE(env.runUntil([&] { return fired == 3; }, milliseconds(10)));
  EXPECT_EQ(fired, 2);
}

TEST_F(PlatformTest, RepeatingTimerFiresOnItsGridUntilInvalidated) {
  std::vector<int> ticks;
  const TimePoint start = env.clock()->now();
  auto timer = Timer::scheduled(seconds(1), true, [&](Timer& t) {
    ticks.push_back(static_cast<int>((env.clock()->now() - start) / milliseconds(1)));
    if (ticks.size() == 4) t.invalidate();
  });
  std::weak_ptr<Timer> weak = timer;
  timer.reset();  // the loop keeps a valid timer alive
  env.advance(milliseconds(2500));
  EXPECT_THAT(ticks, ElementsAre(1000, 2000));
  env.advance(seconds(10));
  EXPECT_THAT(ticks, ElementsAre(1000, 2000, 3000, 4000));
  EXPECT_TRUE(weak.expired());  // invalidated: released by the loop
  EXPECT_EQ(env.loop().pendingTimers(), 0u);
}

TEST_F(PlatformTest, OneShotTimerFiresOnceAndInvalidatedTimerNever) {
  int once = 0, never = 0;
  auto a = Timer::scheduled(seconds(2), false, [&](Timer&) { once++; });
  auto b = Timer::scheduled(seconds(2), false, [&](Timer&) { never++; });
  b->invalidate();
  env.advance(seconds(10));
  EXPECT_EQ(once, 1);
  EXPECT_EQ(never, 0);
  EXPECT_FALSE(a->isValid());
  // fire() runs the callback now and ends a one-shot timer.
  int manual = 0;
  auto c = Timer::scheduled(seconds(5), false, [&](Timer&) { manual++; });
  c->fire();
  env.advance(seconds(10));
  EXPECT_EQ(manual, 1);
}

TEST_F(PlatformTest, MainSyncRunsInlineOnMainAndWaitsFromOtherThreads) {
  int inlineRuns = 0;
  dispatch::mainSync([&] { inlineRuns++; });  // would dead-lock if it queued
  EXPECT_EQ(inlineRuns, 1);

  std::atomic<bool> returned{false};
  std::atomic<bool> ranOnMain{false};
  std::thread t([&] {
    dispatch::mainSync([&] { ranOnMain = dispatch::isMainThread(); });
    returned = true;
  });
  EXPECT_TRUE(env.runUntil([&] { return returned.load(); }, seconds(10)));
  t.join();
  EXPECT_TRUE(ranOnMain);

  bool after = false;
  dispatch::mainAfter(seconds(3), [&] { after = true; });
  env.advance(seconds(2));
  EXPECT_FALSE(after);
  env.advance(seconds(1));
  EXPECT_TRUE(after);
}

TEST(RunLoopTest, ReplacedMainLoopDropsItsJobsAndStaysUsable) {
  RunLoop& before = RunLoop::main();
  bool ran = false;
  before.post([&] { ran = true; });
  auto clock = std::make_shared<VirtualClock>();
  auto replacement = std::make_shared<RunLoop>(clock);
  RunLoop::setMain(replacement);
  EXPECT_EQ(&RunLoop::main(), replacement.get());
  before.runUntilIdle();  // the old reference is still valid
  EXPECT_FALSE(ran);
  RunLoop::resetMain();
  EXPECT_NE(&RunLoop::main(), replacement.get());
  EXPECT_FALSE(RunLoop::main().clock().isVirtual());
}

TEST(RunLoopTest, MainSyncReturnsWhenTheMainLoopDropsItsJob) {
  auto clock = std::make_shared<VirtualClock>();
  auto loop = std::make_shared<RunLoop>(clock);
  loop->bindToCurrentThread();
  RunLoop::setMain(loop);
  std::atomic<bool> returned{false};
  bool ran = false;
  std::thread t([&] {
    dispatch::mainSync([&] { ran = true; });
    returned = true;
  });
  // Once queued, the replacement drops it unrun.
  testsupport::waitFor([&] { return loop->pendingJobs() != 0; }, std::chrono::seconds(10));
  EXPECT_EQ(loop->pendingJobs(), 1u);
  RunLoop::resetMain();  // the test loop goes away with the job unrun
  t.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(ran);
  // Posts to a replaced loop are dropped, not kept forever.
  bool late = false;
  loop->post([&] { late = true; });
  loop->postAfter(Duration::zero(), [&] { late = true; });
  EXPECT_EQ(loop->runUntilIdle(), 0u);
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace platform
