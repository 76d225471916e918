/*
 * Checks how a list of profile names is ordered, stored and read back. Each test starts its own
 * NgnProfileService before changing the list, then compares getProfiles() with the expected names.
 * Where storage matters, the tests go past the service and read or write the keys count and
 * Profile_N directly through domain(), the defaults suite the service itself uses.
 */
#include "engine/services/impl/NgnProfileService.h"

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::test::PlatformTest;
using Names = std::vector<std::string>;

class ProfileTest : public PlatformTest {
 protected:
  void SetUp() override { env.echoLog(false); }
  static std::shared_ptr<platform::UserDefaults> domain() {
    return platform::UserDefaults::suite(NgnProfileService::kDomain);
  }
};

TEST_F(ProfileTest, AddMovesToFrontAndOrderSurvivesRestart) {
  NgnProfileService profiles;
  ASSERT_TRUE(profiles.start());
  EXPECT_TRUE(profiles.getProfiles().empty());
  profiles.addProfile("a@realm");
  profiles.addProfile("b@realm");
  profiles.addProfile("c@realm");
  EXPECT_EQ(profiles.getProfiles(), (Names{"c@realm", "b@realm", "a@realm"}));
  profiles.addProfile("b@realm");  // second place to the front, same length
  EXPECT_EQ(profiles.getProfiles(), (Names{"b@realm", "c@realm", "a@realm"}));

  platform::UserDefaults::resetAll();  // a new process reads the file
  NgnProfileService again;
  ASSERT_TRUE(again.start());
  EXPECT_EQ(again.getProfiles(), (Names{"b@realm", "c@realm", "a@realm"}));
  EXPECT_EQ(domain()->objectForKey("count").asInteger(), 3);
  // Stored keys are numbered from 1, so Profile_1 is the front of the list.
  EXPECT_EQ(domain()->objectForKey("Profile_1").asString(), "b@realm");
}

TEST_F(ProfileTest, VerifyAppendsOnlyWhenAbsentAndDoesNotSaveOtherwise) {
  NgnProfileService profiles;
  ASSERT_TRUE(profiles.start());
  profiles.verifyProfile("@default.realm");
  profiles.addProfile("a@realm");
  profiles.verifyProfile("z@realm");
  // addProfile put a@realm ahead of the existing name, while verifyProfile put z@realm at the
  // back.
  EXPECT_EQ(profiles.getProfiles(), (Names{"a@realm", "@default.realm", "z@realm"}));

  // Tamper with the stored count: a verify that saved would rewrite it.
  domain()->set("count", platform::Value(1));
  profiles.verifyProfile("a@realm");
  // The list in memory still holds three names; the 1 survives because nothing was written.
  EXPECT_EQ(domain()->objectForKey("count").asInteger(), 1);
}

TEST_F(ProfileTest, RemoveShrinksAndStaleEntriesAreIgnored) {
  NgnProfileService profiles;
  ASSERT_TRUE(profiles.start());
  profiles.addProfile("a@realm");
  profiles.addProfile("b@realm");
  profiles.removeProfile("b@realm");
  // An unknown name is ignored, and so are the empty names passed to addProfile and verifyProfile
  // below.
  profiles.removeProfile("never@realm");
  profiles.addProfile("");
  profiles.verifyProfile("");
  EXPECT_EQ(profiles.getProfiles(), (Names{"a@realm"}));
  // With both names stored, Profile_1 was b@realm and Profile_2 was a@realm. Removing b@realm
  // rewrites Profile_1 and lowers count to 1, but the old second key is not erased.
  EXPECT_EQ(domain()->objectForKey("Profile_2").asString(), "a@realm") << "left behind, beyond count";
  // Loading again stops at count, so the leftover key does not bring a@realm in twice.
  ASSERT_TRUE(profiles.start());
  EXPECT_EQ(profiles.getProfiles(), (Names{"a@realm"}));
}

TEST_F(ProfileTest, NonStringEntriesAreSkipped) {
  domain()->set("count", platform::Value(3));
  domain()->set("Profile_1", platform::Value("a@realm"));
  // The number is passed over without ending the load: Profile_3 is still read, so count limits
  // the keys visited, not the names returned.
  domain()->set("Profile_2", platform::Value(42));
  domain()->set("Profile_3", platform::Value("c@realm"));
  NgnProfileService profiles;
  ASSERT_TRUE(profiles.start());
  EXPECT_EQ(profiles.getProfiles(), (Names{"a@realm", "c@realm"}));
}

}  // namespace
