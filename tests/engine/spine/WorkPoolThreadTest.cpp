/*
 * Checks the engine's work queue: jobs run one at a time, in the order queued, on a single thread
 * made when first needed. The tests hold that thread at known points with promises and futures
 * instead of relying on timing, then look at order, counts and ownership. The life cycle matters:
 * jobs may be queued before start, stop discards those still waiting, and a stopped pool cannot
 * start again.
 */
#include "engine/services/impl/NgnWorkPoolThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/ThreadCount.h"

using namespace std::chrono_literals;

TEST(NgnWorkPoolThread, JobsFromTwoThreadsRunInOrderOneAtATime) {
  NgnWorkPoolThread pool;
  pool.start();

  std::mutex orderMutex;
  std::vector<int> appended, ran;
  std::atomic<int> running{0}, maxRunning{0};

  auto adder = [&](int base) {
    for (int i = 0; i < 500; ++i) {
      int id = base + i;
      // Appending and queueing under one lock makes `appended` the queue order.
      std::lock_guard lock(orderMutex);
      appended.push_back(id);
      pool.addWork([&, id] {
        // Raises the recorded maximum to `now`. A failed exchange reloads `seen`, so the loop ends
        // once the value is stored or another job has recorded one at least as high. Two
        // overlapping jobs would leave 2 here.
        int now = ++running;
        int seen = maxRunning.load();
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
        }
        ran.push_back(id);  // only the work thread writes `ran`
        --running;
      });
    }
  };
  // The bases keep the ids apart, 0 to 499 and 1000 to 1499, so a lost or repeated job shows up in
  // the comparison.
  std::thread a(adder, 0), b(adder, 1000);
  a.join();
  b.join();
  ASSERT_TRUE(pool.waitIdle(10s));

  std::lock_guard lock(orderMutex);
  EXPECT_EQ(ran.size(), 1000u);
  EXPECT_EQ(ran, appended);
  EXPECT_EQ(maxRunning.load(), 1);
}

TEST(NgnWorkPoolThread, StopDiscardsWaitingJobs) {
  auto pool = std::make_unique<NgnWorkPoolThread>();
  pool->start();
  std::promise<void> entered, release;
  std::shared_future<void> gate = release.get_future().share();
  pool->addWork([&entered, gate] {
    entered.set_value();
    gate.wait();
  });
  // Waits until the first job is really running. Otherwise stop() could find it still in the
  // queue, and the test would not cover a running job.
  entered.get_future().wait();

  std::atomic<int> ran{0};
  auto held = std::make_shared<int>(0);
  for (int i = 0; i < 3; ++i) pool->addWork([&ran, held] { ++ran; });
  // One reference here and one in each of the three waiting jobs.
  EXPECT_EQ(held.use_count(), 4);
  pool->stop();
  EXPECT_EQ(held.use_count(), 1);    // discarded jobs released what they held
  pool->addWork([&ran] { ++ran; });  // after stop: dropped
  // Must come before the reset: the destructor waits for the running job, and that job waits for
  // this signal.
  release.set_value();
  pool.reset();  // joins after the running job
  EXPECT_EQ(ran.load(), 0);
}

TEST(NgnWorkPoolThread, JobAddedWhileAnotherRunsRunsNext) {
  NgnWorkPoolThread pool;
  pool.start();
  std::vector<int> ran;
  std::promise<void> done;
  pool.addWork([&] {
    ran.push_back(1);
    // Queued from the work thread itself, so adding must not wait for the current job to finish.
    pool.addWork([&] {
      ran.push_back(2);
      done.set_value();
    });
  });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(NgnWorkPoolThread, NotRestartedAndJobsBeforeStartWait) {
  NgnWorkPoolThread pool;
  std::atomic<int> ran{0};
  pool.addWork([&] { ++ran; });  // queued before start: runs once started
  EXPECT_FALSE(pool.isExecuting());
  pool.start();
  pool.start();  // no second thread
  ASSERT_TRUE(pool.waitIdle(5s));
  EXPECT_EQ(ran.load(), 1);
  // Stopping is final: a later start leaves the pool cancelled and not executing.
  pool.stop();
  pool.start();
  EXPECT_FALSE(pool.isExecuting());
  EXPECT_TRUE(pool.isCancelled());
}

// An engine start that queues no work makes no work thread; the first job
// makes it, and it serves the jobs after.
TEST(NgnWorkPoolThread, TheThreadStartsWithTheFirstJobAfterStart) {
  const size_t before = testsupport::threadCount();
  NgnWorkPoolThread pool;
  pool.start();
  EXPECT_TRUE(pool.isExecuting());
  EXPECT_EQ(testsupport::threadCount(), before);
  std::atomic<int> onThread{0};
  // isCurrent() adds 1 when the job runs on the pool's own thread, so three jobs must give 3.
  for (int i = 0; i < 3; ++i) pool.addWork([&] { onThread += pool.isCurrent(); });
  ASSERT_TRUE(pool.waitIdle(5s));
  EXPECT_EQ(onThread.load(), 3);
  EXPECT_EQ(testsupport::threadCount(), before + 1);
  EXPECT_FALSE(pool.isCurrent());
  pool.stop();
}

TEST(NgnWorkPoolThread, AJobMayDropItsOwnThread) {
  auto* pool = new NgnWorkPoolThread();
  pool->start();
  std::promise<void> done;
  // The destructor runs on the work thread here and cannot join itself. The pointer is captured by
  // value and not used after the delete.
  pool->addWork([pool, &done] {
    EXPECT_TRUE(pool->isCurrent());
    delete pool;
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(20ms);  // the detached thread ends on its own
}

TEST(NgnWorkPool, SelectorJobsKeepTheirTarget) {
  struct Target {
    std::vector<std::string> calls;
    void ping() { calls.push_back("ping"); }
    void say(const std::string& s) { calls.push_back(s); }
  };
  auto target = std::make_shared<Target>();
  auto job = NgnWorkPool::initWithSelector(&Target::ping, target);
  auto withArg = NgnWorkPool::initWithSelector<Target, const std::string&>(&Target::say, target, "hi");
  std::weak_ptr<Target> weak = target;
  target.reset();
  // The jobs own the target: it outlives the test's last strong reference.
  ASSERT_FALSE(weak.expired());
  job.run();
  withArg.run();
  EXPECT_EQ(weak.lock()->calls, (std::vector<std::string>{"ping", "hi"}));
}
