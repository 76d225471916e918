// The pause before each automatic registration attempt.
#include "iPad/UI/app/login/BackRegisterDelay.h"

#include <gtest/gtest.h>

namespace {

TEST(BackRegisterDelay, GrowsInStepsAndStopsAtHalfAMinute) {
  struct Case {
    int32_t retryCount;
    int seconds;
  };
  const Case cases[] = {{0, 2}, {1, 2}, {2, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}, {1000, 30}};
  for (const auto& c : cases) EXPECT_EQ(app::backRegisterDelaySeconds(c.retryCount), c.seconds) << c.retryCount;
}

}  // namespace
