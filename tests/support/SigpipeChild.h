// Runs a piece of a test in a forked child whose SIGPIPE is back at its
// default disposition (the process ends on a write to a closed connection),
// so a test shows that a path survives a peer's close on its own guards.
//
// Fork before the test starts any thread of its own: the child then holds
// a plain copy of a single-threaded process, which every sanitizer
// supports. Peers the child needs are best started by the parent (it
// cleans them up even when the child dies).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/WaitFor.h"

namespace testsupport {

struct ChildOutcome {
  bool exited = false;  // ended by itself, with `code`
  int code = -1;
  int signal = 0;  // the signal that ended it, if one did
  bool timedOut = false;

  bool ok() const { return exited && code == 0; }
  std::string describe() const {
    if (timedOut) return "the child did not end in time";
    if (signal != 0) return "the child was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "the child exited with code " + std::to_string(code);
  }
};

// Forks; the child restores SIGPIPE's default, runs `body` and exits with
// its result (0 for success). The parent waits at most `limit`, then kills
// the child.
inline ChildOutcome runWithDefaultSigpipe(const std::function<int()>& body,
                                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    int rc = body();
    std::fflush(nullptr);
    // No destructors of the parent's copy of the test: they belong to it.
    ::_exit(rc);
  }
  ChildOutcome out;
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
