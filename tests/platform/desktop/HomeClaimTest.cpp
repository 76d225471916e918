// One client per home folder: the claim a run holds on its folder, what a
// second claimant learns of it, and the folder's own socket name.
#include "platform/desktop/HomeClaim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop/InstanceSocket.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::desktop::HomeClaim;
using platform::desktop::InstanceSocket;

TEST(HomeClaim, OneHolderAtATimeAndTheSecondLearnsWho) {
  platform::test::PlatformTestEnv env;
  const std::filesystem::path home = env.root() / "home";
  const std::filesystem::path other = env.root() / "other";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(other);
  HomeClaim::Outcome outcome = HomeClaim::Outcome::Failed;
  pid_t owner = -1;
  std::string why;

  auto first = HomeClaim::take(home, &outcome, &owner, &why);
  ASSERT_TRUE(first) << why;
  EXPECT_EQ(outcome, HomeClaim::Outcome::Claimed);
  struct stat st {};
  ASSERT_EQ(stat((home / HomeClaim::kFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "private, as every file of the folder";

  // Another opening of the same file (as another process makes it) is refused.
  EXPECT_FALSE(HomeClaim::take(home, &outcome, &owner, &why));
  EXPECT_EQ(outcome, HomeClaim::Outcome::Held);
  EXPECT_EQ(owner, getpid());
  // Another folder is another client's.
  auto elsewhere = HomeClaim::take(other, &outcome, &owner, &why);
  EXPECT_TRUE(elsewhere) << why;

  first.reset();
  auto again = HomeClaim::take(home, &outcome, &owner, &why);
  EXPECT_TRUE(again) << "the folder is free once its client has gone";

  // A folder that cannot hold the file: a clear failure, not a claim.
  auto failed = HomeClaim::take(env.root() / "missing", &outcome, &owner, &why);
  EXPECT_FALSE(failed);
  EXPECT_EQ(outcome, HomeClaim::Outcome::Failed);
  EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

TEST(HomeClaim, EachFolderHasItsOwnSocketWhateverItsPathsSpelling) {
  platform::test::PlatformTestEnv env;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  const std::filesystem::path runtime = env.root() / "runtime";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::filesystem::create_directories(env.root() / "a" / "b");
  auto a = InstanceSocket::socketPathForHome(env.root() / "a");
  auto same = InstanceSocket::socketPathForHome(env.root() / "a" / "b" / "..");
  auto b = InstanceSocket::socketPathForHome(env.root() / "a" / "b");
  auto deep = InstanceSocket::socketPathForHome(env.root() / std::string(300, 'd'));
  ASSERT_TRUE(a && same && b && deep);
  EXPECT_EQ(*a, *same);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), InstanceSocket::socketPath()->parent_path()) << "in the user's private folder";
  EXPECT_LT(deep->string().size(), runtime.string().size() + 40) << "a deep folder still names a short socket";
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(InstanceSocket::socketPathForHome(env.root() / "a"));
  if (saved) setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

}  // namespace
