// The cap on repeated log lines: a burst per period, the rest counted.
#include "platform/LogRateLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform::log {
namespace {

using namespace std::chrono_literals;

TEST(LogRateLimit, ABurstPerPeriodThenTheCountOfWhatWasLeftOut) {
  RateLimit limit(3, 1s);
  const auto t0 = RateLimit::Clock::time_point{} + 100s;
  uint64_t leftOut = 99;
  EXPECT_TRUE(limit.allow(t0, &leftOut));
  EXPECT_EQ(leftOut, 0u);
  EXPECT_TRUE(limit.allow(t0 + 1ms));
  EXPECT_TRUE(limit.allow(t0 + 2ms));
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(limit.allow(t0 + 500ms)) << i;
  EXPECT_FALSE(limit.allow(t0 + 999ms));
  // A new period: written again, and told what the last one left out.
  EXPECT_TRUE(limit.allow(t0 + 1s, &leftOut));
  EXPECT_EQ(leftOut, 8u);
  EXPECT_TRUE(limit.allow(t0 + 1s, &leftOut));
  EXPECT_EQ(leftOut, 0u);
}

TEST(LogRateLimit, ThreadsTogetherGetOneBurst) {
  RateLimit limit(5, 1h);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (limit.allow()) ++allowed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 5);
}

TEST(LogRateLimit, TheMacroCapsItsCallSite) {
  int written = 0;
  for (int i = 0; i < 1000; ++i) LOG_RATE_LIMITED(++written);
  EXPECT_EQ(written, RateLimit::kDefaultBurst);
}

}  // namespace
}  // namespace platform::log
