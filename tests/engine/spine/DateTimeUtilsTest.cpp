/*
 * Checks the shared history and chat formatters, and the pattern formatter, against fixed
 * instants. The fixture sets the process time zone to UTC before each test and brings back the
 * former one afterwards, so the expected local times hold on any machine. A test that needs
 * another zone sets TZ itself, calls tzset() and leaves the restoring to the teardown.
 */
#include "engine/services/impl/NgnDateTimeUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr double kInstant = 1700000000;

class DateTimeUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz) saved_ = tz;
    setenv("TZ", "UTC", 1);
    // Functions such as localtime_r need not read TZ again by themselves, so each change of it is
    // followed by tzset().
    tzset();
  }
  void TearDown() override {
    if (saved_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_.c_str(), 1);
    }
    tzset();
  }
  std::string saved_;
};

}  // namespace

TEST_F(DateTimeUtilsTest, SharedFormatters) {
  EXPECT_EQ(NgnDateTimeUtils::historyEventDuration().stringFromSeconds(125), "02:05");
  EXPECT_EQ(NgnDateTimeUtils::historyEventDuration().stringFromSeconds(3599), "59:59");
  EXPECT_EQ(NgnDateTimeUtils::historyEventTime().stringFromSeconds(kInstant), "22:13");
  EXPECT_EQ(NgnDateTimeUtils::historyEventDate().stringFromSeconds(kInstant), "11/14/23");
  EXPECT_EQ(NgnDateTimeUtils::chatDate().stringFromSeconds(kInstant), "Nov 14, 2023, 10:13 PM");
  // Made once, then shared.
  EXPECT_EQ(&NgnDateTimeUtils::chatDate(), &NgnDateTimeUtils::chatDate());
  EXPECT_EQ(&NgnDateTimeUtils::historyEventTime(), &NgnDateTimeUtils::historyEventTime());
}

TEST_F(DateTimeUtilsTest, DurationsIgnoreTheTimeZone) {
  // POSIX offsets count westwards, so -5:30 lies east of UTC: 22:13 becomes 03:43 the next day,
  // while 125 seconds stay 02:05.
  setenv("TZ", "XST-5:30", 1);  // +05:30
  tzset();
  EXPECT_EQ(NgnDateTimeUtils::historyEventDuration().stringFromSeconds(125), "02:05");
  EXPECT_EQ(NgnDateTimeUtils::historyEventTime().stringFromSeconds(kInstant), "03:43");
}

TEST_F(DateTimeUtilsTest, Patterns) {
  using F = NgnDateFormatter;
  // Twelve hours before kInstant is 10:13 in the morning, and a doubled quote in a pattern yields
  // one literal quote.
  struct Case {
    const char* pattern;
    double at;
    const char* expected;
  } cases[] = {
      {"yyyy-MM-dd 'at' HH:mm:ss", kInstant, "2023-11-14 at 22:13:20"},
      {"h:mm a", kInstant - 12 * 3600, "10:13 AM"},
      {"h a", 1699920000, "12 AM"},  // midnight
      {"MMMM d, y", kInstant, "November 14, 2023"},
      {"''HH''", kInstant, "'22'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(F::withPattern(c.pattern, F::Zone::UTC).stringFromSeconds(c.at), c.expected) << c.pattern;
  }
  auto date = platform::WallTime(std::chrono::seconds(static_cast<long>(kInstant)));
  EXPECT_EQ(F::withPattern("HH:mm", F::Zone::UTC).stringFromDate(date), "22:13");
}
