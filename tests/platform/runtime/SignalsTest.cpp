#include "platform/Signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Dispatch.h"
#include "tests/support/SigpipeChild.h"

namespace {

void onPipe(int) {}

using Handler = void (*)(int);

Handler currentSigpipe() {
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  return now.sa_handler;
}

// What the helper leaves in place, by the disposition it finds.
struct DispositionCase {
  const char* name;
  Handler before;
  Handler after;
};

class IgnoreSigpipe : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(IgnoreSigpipe, IgnoresTheDefaultAndKeepsAChosenHandler) {
  const auto& c = GetParam();
  struct sigaction saved {};
  sigaction(SIGPIPE, nullptr, &saved);
  signal(SIGPIPE, c.before);
  EXPECT_TRUE(platform::ignoreSigpipe());
  EXPECT_EQ(currentSigpipe(), c.after);
  EXPECT_TRUE(platform::ignoreSigpipe());  // a second call changes nothing
  EXPECT_EQ(currentSigpipe(), c.after);
  sigaction(SIGPIPE, &saved, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, IgnoreSigpipe,
                         ::testing::Values(DispositionCase{"Default", SIG_DFL, SIG_IGN},
                                           DispositionCase{"Ignored", SIG_IGN, SIG_IGN},
                                           DispositionCase{"OwnHandler", &onPipe, &onPipe}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain write() to a connection whose reader is gone: with the helper it
// fails with EPIPE; without it the process ends (shown so the test cannot
// pass for another reason).
// Its argument: "guard" to call the helper first.
const testsupport::ChildBody kWriteToClosed{"writeToClosed", [](const testsupport::ChildArgs& args) {
                                              bool guard = !args.empty() && args[0] == "guard";
                                              if (guard && !platform::ignoreSigpipe()) return 2;
                                              int pair[2];
                                              if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 3;
                                              close(pair[1]);
                                              char byte = 'x';
                                              ssize_t n = write(pair[0], &byte, 1);
                                              return n < 0 && errno == EPIPE ? 0 : 4;
                                            }};

TEST(IgnoreSigpipeInAChild, AWriteToAClosedConnectionFailsInsteadOfEndingTheProcess) {
  auto guarded = testsupport::runWithDefaultSigpipe(kWriteToClosed, {"guard"});
  EXPECT_TRUE(guarded.ok()) << guarded.describe();
  auto unguarded = testsupport::runWithDefaultSigpipe(kWriteToClosed, {"none"});
  EXPECT_EQ(unguarded.signal, SIGPIPE) << unguarded.describe();
}

// A child of a process whose threads already run (the dispatch pool here,
// as in any case after the first of a test binary): a bare copy of the
// process would find the pool's workers gone and its lock state mid-use,
// and hang on its first job.
const testsupport::ChildBody kUseThePool{"useThePool", [](const testsupport::ChildArgs&) {
                                           std::atomic<int> ran{0};
                                           for (int i = 0; i < 8; ++i) platform::dispatch::globalAsync([&] { ++ran; });
                                           platform::dispatch::drainGlobal();
                                           return ran == 8 ? 0 : 5;
                                         }};

TEST(IgnoreSigpipeInAChild, AChildOfAProcessWithRunningThreadsRunsItsOwnWork) {
  platform::dispatch::globalAsync([] {});
  platform::dispatch::drainGlobal();  // the pool's workers now wait for work
  auto outcome = testsupport::runWithDefaultSigpipe(kUseThePool, {}, std::chrono::seconds(30));
  EXPECT_TRUE(outcome.ok()) << outcome.describe();
}

}  // namespace
