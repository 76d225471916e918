// A program a test starts and watches, such as the client in its window:
// its output (standard output and error) in a file, standard input from
// /dev/null, the test's environment without leak checks (the window's
// libraries keep memory to the end of the process; the application's own
// leak checks belong to the headless main-job tests). Killed with the test
// process, and on destruction while still running. Test thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace testsupport {

class ChildProgram {
 public:
  // `argv[0]` is the program's path.
  ChildProgram(const std::vector<std::string>& argv, std::string logPath) : logPath_(std::move(logPath)) {
    std::vector<std::string> environment{"ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) environment.push_back(*e);
    std::vector<char*> envp, args;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = open("/dev/null", O_RDONLY);
      if (log < 0 || null < 0) _exit(127);
      dup2(null, 0);
      dup2(log, 1);
      dup2(log, 2);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~ChildProgram() {
    if (pid_ <= 0 || exited_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return pid_ > 0; }
  std::string log() const { return readFile(logPath_); }
  // Whether its output holds `text`, anywhere or after the first `from`
  // bytes.
  bool said(const std::string& text, size_t from = 0) const {
    std::string all = log();
    return from <= all.size() && all.find(text, from) != std::string::npos;
  }
  // The exit status once it ended within `bound` (-1 if not).
  int wait(std::chrono::milliseconds bound) {
    int status = 0;
    if (pid_ <= 0) return -1;
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, bound, std::chrono::milliseconds(20)))
      return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIGTERM, then as wait.
  int terminate(std::chrono::milliseconds bound) {
    if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
    return wait(bound);
  }

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace testsupport
