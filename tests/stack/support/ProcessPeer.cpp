/*
 * Forks a child that execs the program under `timeout` and keeps the pid of that `timeout`
 * process, which also leads the process group. running() reaps it without blocking and remembers
 * its exit status; waitExit() polls running(), and the destructor signals the whole group and
 * reaps what is left. A pid_ of 0 or less means there is nothing to signal or reap.
 */
#include "tests/stack/support/ProcessPeer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/WaitFor.h"

namespace stacktest {

std::unique_ptr<ProcessPeer> ProcessPeer::start(const std::vector<std::string>& argv, const std::string& logPath,
                                                int lifetimeSeconds) {
  std::vector<std::string> full = {"timeout", "--signal=TERM", "--kill-after=3", std::to_string(lifetimeSeconds)};
  full.insert(full.end(), argv.begin(), argv.end());
  std::unique_ptr<ProcessPeer> peer(new ProcessPeer());
  peer->logPath_ = logPath;
  pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    setpgid(0, 0);
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      close(log);
    }
    std::vector<char*> args;
    for (std::string& arg : full) args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // Both sides call setpgid, so the group exists whichever runs first; the destructor's
  // kill(-pid_) depends on it.
  setpgid(pid, pid);
  peer->pid_ = pid;
  return peer;
}

bool ProcessPeer::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    // An end by signal is reported as 128 plus its number, as shells do: SIGKILL (9) gives 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int ProcessPeer::programPid() const {
  if (pid_ <= 0) return -1;
  std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
  int child = -1;
  return children >> child ? child : -1;
}

std::optional<int> ProcessPeer::waitExit(std::chrono::milliseconds bound) {
  testsupport::waitFor([&] { return !running(); }, bound, std::chrono::milliseconds(20));
  return pid_ <= 0 ? exitStatus_ : std::nullopt;
}

std::string ProcessPeer::log() const {
  std::ifstream in(logPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessPeer::~ProcessPeer() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  int status = 0;
  if (testsupport::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(3),
                           std::chrono::milliseconds(20))) {
    kill(-pid_, SIGKILL);  // anything left in the group
    return;
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

}  // namespace stacktest
