/*
 * Checks the serial queue and the global pool: job order, waiting, nesting, exceptions,
 * destruction and when the queue's thread starts. Jobs write to locals of the test through
 * references, so each test waits with sync, drain or drainGlobal before it reads them or returns.
 * The destruction test instead shares its counter with the jobs and lets the queue's destructor do
 * the waiting.
 */
#include "platform/Dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/ThreadCount.h"

namespace platform::dispatch {
namespace {

TEST(SerialQueueTest, JobsRunInOrderOneAtATimeOnTheQueueThread) {
  SerialQueue q("test.serial");
  EXPECT_EQ(q.label(), "test.serial");
  std::vector<int> order;  // only touched by queue jobs
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 2; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        q.async([&, t, i] {
          // The increment yields the old count, so anything but 0 means another job was still
          // running.
          if (running++ != 0) overlapped = true;
          EXPECT_TRUE(q.isCurrent());
          // The value carries poster and position: 1005 is job 5 of poster 1.
          order.push_back(t * 1000 + i);
          running--;
        });
      }
    });
  }
  // Joined first, so all 400 jobs are queued before the drain begins.
  for (auto& p : posters) p.join();
  q.drain();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 400u);
  // Order is promised within one poster only; the two may interleave freely, so each has its own
  // last position, starting at -1 to make 0 the first one expected.
  int last[2] = {-1, -1};
  for (int v : order) {
    int t = v / 1000, i = v % 1000;
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
  }
  EXPECT_FALSE(q.isCurrent());
}

TEST(SerialQueueTest, SyncWaitsAndRunsInlineFromItsOwnThread) {
  SerialQueue q("test.sync");
  int value = 0;
  q.sync([&] {
    value = 1;
    q.sync([&] { value = 2; });  // nested: inline, no dead-lock
    q.drain();                   // likewise
  });
  EXPECT_EQ(value, 2);
}

TEST(SerialQueueTest, DestructionRunsWhatIsQueued) {
  auto count = std::make_shared<std::atomic<int>>(0);
  {
    SerialQueue q("test.dtor");
    for (int i = 0; i < 50; ++i) {
      q.async([count] {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        (*count)++;
      });
    }
  }
  EXPECT_EQ(count->load(), 50);
}

// A queue made at start-up and not used yet costs no thread; its first job
// starts the one thread that serves every job after it.
TEST(SerialQueueTest, TheThreadStartsWithTheFirstJob) {
  // Taken before either queue exists, so a thread started by mere construction would show in the
  // count.
  const size_t before = testsupport::threadCount();
  { SerialQueue unused("test.unused"); }  // made and dropped without work
  SerialQueue q("test.lazy");
  EXPECT_EQ(testsupport::threadCount(), before);
  EXPECT_FALSE(q.isCurrent());
  bool onQueue = false;
  q.sync([&] { onQueue = q.isCurrent(); });
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(testsupport::threadCount(), before + 1);
  for (int i = 0; i < 10; ++i) q.async([] {});
  q.drain();
  EXPECT_EQ(testsupport::threadCount(), before + 1);
}

TEST(SerialQueueTest, SyncPassesExceptionsBack) {
  SerialQueue q("test.throw");
  EXPECT_THROW(q.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  int after = 0;
  q.sync([&] { after = 1; });  // the queue keeps working
  EXPECT_EQ(after, 1);
}

TEST(GlobalPoolTest, DrainWaitsForEveryJobIncludingNestedOnes) {
  std::atomic<int> done{0};
  for (int i = 0; i < 100; ++i) {
    globalAsync([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      done++;
    });
  }
  // The inner job is queued only while the outer one runs, so the drain must also wait for work
  // added after it began: 100 + 1 = 101.
  globalAsync([&] { globalAsync([&] { done++; }); });
  drainGlobal();
  EXPECT_EQ(done.load(), 101);
}

}  // namespace
}  // namespace platform::dispatch
