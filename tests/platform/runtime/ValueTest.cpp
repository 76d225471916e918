/*
 * Pins down how a Value converts, indexes and compares, then how folder paths and device facts
 * behave before, under and after an override. Conversions take a fallback for values that have no
 * such form. The path and device settings outlive a single call, so both of those cases put them
 * back with a reset.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>

#include "platform/Device.h"
#include "platform/Paths.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform {
namespace {

TEST(ValueTest, ConversionsFollowTheSettingsStore) {
  struct Case {
    Value v;
    bool b;
    int64_t i;
    double d;
    std::string s;
  };
  // The fallbacks are true, 99, 99 and "fb", so a 99 shows that no number was found. Integers drop
  // the fraction: "3.5" gives 3. The spaces around " 17 " are ignored for numbers but kept in the
  // string.
  const Case cases[] = {
      {true, true, 1, 1, "1"},       {false, false, 0, 0, "0"},
      {42, true, 42, 42, "42"},      {-3, true, -3, -3, "-3"},
      {2.75, true, 2, 2.75, "2.75"}, {"YES", true, 99, 99, "YES"},  // not a number: integer/real fall back
      {"no", false, 99, 99, "no"},   {"true", true, 99, 99, "true"},
      {"1", true, 1, 1, "1"},        {" 17 ", true, 17, 17, " 17 "},
      {"0", false, 0, 0, "0"},       {"3.5", true, 3, 3.5, "3.5"},
      {"abc", true, 99, 99, "abc"},  // bool falls back (to true here)
      {Value(), true, 99, 99, "fb"}, {Array{1}, true, 99, 99, "fb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.debugDescription());
    EXPECT_EQ(c.v.asBool(true), c.b);
    EXPECT_EQ(c.v.asInteger(99), c.i);
    EXPECT_DOUBLE_EQ(c.v.asReal(99), c.d);
    EXPECT_EQ(c.v.asString("fb"), c.s);
  }
}

TEST(ValueTest, AccessAndEquality) {
  Value v = Dictionary{{"list", Array{1, "x"}}, {"n", Value()}};
  EXPECT_EQ(v["list"][1], Value("x"));
  EXPECT_TRUE(v["list"][5].isNull());
  // A missing key yields null, and indexing null yields null again, so a chain needs no check at
  // each step.
  EXPECT_TRUE(v["missing"]["deeper"].isNull());
  EXPECT_TRUE(v.contains("n"));
  EXPECT_EQ(v.size(), 2u);
  EXPECT_NE(Value(1), Value(1.0));  // exact types
  EXPECT_NE(Value(1), Value(true));
  EXPECT_EQ(Value(Date{5}), Value(Date{5}));
  EXPECT_EQ(v.debugDescription(), "{\"list\":[1,\"x\"],\"n\":null}");
}

TEST(PathsTest, FoldersLieUnderTheHomeAndFollowSettings) {
  test::PlatformTestEnv env;
  EXPECT_EQ(paths::home(), env.home());
  EXPECT_EQ(paths::documents(), env.home() / "Documents");
  EXPECT_EQ(paths::library(), env.home() / "Library");
  EXPECT_TRUE(std::filesystem::is_directory(paths::documents()));
  EXPECT_TRUE(std::filesystem::is_directory(paths::temporary()));
  paths::setResources(env.root() / "res");
  EXPECT_EQ(paths::resources(), env.root() / "res");
  paths::reset();
  EXPECT_EQ(paths::resources().filename(), "resources");
}

TEST(DeviceTest, DefaultsAndOverrides) {
  Device& d = Device::current();
  d.reset();
  EXPECT_EQ(d.systemVersion(), "17.0");
  EXPECT_FALSE(d.machine().empty());
  EXPECT_FALSE(d.kernelVersion().empty());
  EXPECT_EQ(d.systemName(), "Linux");
  // The machine name depends on the host, so it is noted before the override and compared after
  // the reset.
  std::string machine = d.machine();
  d.setMachine("iPad2,5");
  d.setSystemVersion("6.1");
  d.setOrientation(3);
  EXPECT_EQ(d.machine(), "iPad2,5");
  EXPECT_EQ(d.systemVersion(), "6.1");
  EXPECT_EQ(d.orientation(), 3);
  d.reset();
  EXPECT_EQ(d.machine(), machine);
}

}  // namespace
}  // namespace platform
