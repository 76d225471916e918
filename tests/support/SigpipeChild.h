// Runs a piece of a test in a child process whose SIGPIPE is back at its
// default disposition (the process ends on a write to a closed connection),
// so a test shows that a path survives a peer's close on its own guards.
//
// The child is a new run of the test binary (spawned, not a bare fork): a
// fork of a process that already has threads (earlier cases leave the
// dispatch pool, chat and media threads behind) copies locks held by those
// threads and loses the threads that would release them, and the child then
// hangs on its first such lock or on a pool with no workers. The piece runs
// before any test of that new run, in a process that has no thread of the
// parent's, so it is named at namespace scope (`ChildBody`) and given text
// arguments rather than captured state. Peers the child needs are best
// started by the parent (it cleans them up even when the child dies) and
// handed over by address.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/WaitFor.h"

extern char** environ;

namespace testsupport {

struct ChildOutcome {
  bool exited = false;  // ended by itself, with `code`
  int code = -1;
  int signal = 0;  // the signal that ended it, if one did
  bool timedOut = false;
  bool notStarted = false;

  bool ok() const { return exited && code == 0; }
  std::string describe() const {
    if (notStarted) return "the child could not be started";
    if (timedOut) return "the child did not end in time";
    if (signal != 0) return "the child was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "the child exited with code " + std::to_string(code);
  }
};

using ChildArgs = std::vector<std::string>;
using ChildMain = std::function<int(const ChildArgs&)>;

namespace sigpipechild {

inline constexpr const char* kBodyVariable = "ITULVEX_SIGPIPE_CHILD";
inline constexpr const char* kArgVariable = "ITULVEX_SIGPIPE_CHILD_ARG";  // followed by the index
inline constexpr int kNoSuchBody = 126;

inline std::map<std::string, ChildMain>& bodies() {
  static std::map<std::string, ChildMain> registered;
  return registered;
}

// In a child run, the named body takes the place of the tests: it runs as
// the run's first step, after the command line is read and before any test.
class ChildRun : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv(kBodyVariable);
    if (!name) return;
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    auto it = bodies().find(name);
    if (it == bodies().end()) {
      std::fprintf(stderr, "no child body named %s\n", name);
      std::fflush(nullptr);
      ::_exit(kNoSuchBody);
    }
    ChildArgs args;
    for (int i = 0;; ++i) {
      const char* arg = std::getenv((kArgVariable + std::to_string(i)).c_str());
      if (!arg) break;
      args.emplace_back(arg);
    }
    int rc = it->second(args);
    std::fflush(nullptr);
    // The body cleaned up after itself; the run's static objects (pools,
    // services) are not worth ending in order.
    ::_exit(rc);
  }
};

inline const bool childRunRegistered = [] {
  ::testing::AddGlobalTestEnvironment(new ChildRun);
  return true;
}();

}  // namespace sigpipechild

// A piece a child can run, registered under a name unique in the binary.
class ChildBody {
 public:
  ChildBody(std::string name, ChildMain main) : name_(std::move(name)) {
    (void)sigpipechild::childRunRegistered;
    sigpipechild::bodies()[name_] = std::move(main);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Starts the test binary again to run `body` with `args`, SIGPIPE at its
// default and unblocked; the child's exit code is the body's result (0 for
// success). The parent waits at most `limit`, then kills the child.
inline ChildOutcome runWithDefaultSigpipe(const ChildBody& body, const ChildArgs& args = {},
                                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  ChildOutcome out;
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (length <= 0 || !test) {
    out.notStarted = true;
    return out;
  }
  self[length] = '\0';
  // Some test must be selected for the run to get as far as its first
  // step; this one exists for sure.
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ITULVEX_SIGPIPE_CHILD", std::strlen("ITULVEX_SIGPIPE_CHILD")) != 0) env.emplace_back(*e);
  env.push_back(std::string(sigpipechild::kBodyVariable) + "=" + body.name());
  for (size_t i = 0; i < args.size(); ++i)
    env.push_back(sigpipechild::kArgVariable + std::to_string(i) + "=" + args[i]);
  std::vector<char*> argv{self, filter.data(), nullptr};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child starts with every signal at its default and none blocked,
  // whatever this process ignores or blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::fflush(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, self, nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    out.notStarted = true;
    return out;
  }
  int status = 0;
  if (!testsupport::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, limit,
                            std::chrono::milliseconds(5))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    out.timedOut = true;
    return out;
  }
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace testsupport
