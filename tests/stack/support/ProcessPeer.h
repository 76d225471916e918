// Runs a server program for a peer test in its own process group, bounded
// by `timeout` so it cannot outlive a crashed test, and stops the whole
// group on destruction. Used from the test's main thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stacktest {

class ProcessPeer {
 public:
  // Starts `argv` (argv[0] looked up in PATH) with output to `logPath`.
  // Null when it cannot be started.
  static std::unique_ptr<ProcessPeer> start(const std::vector<std::string>& argv, const std::string& logPath,
                                            int lifetimeSeconds = 120);
  ~ProcessPeer();
  bool running();
  std::string log() const;
  // The program's own process id (the lifetime bound runs it as its
  // child), for signals and /proc; -1 when it is not running.
  int programPid() const;
  // Waits at most `bound` for the program to end: its exit status, or
  // nothing while it still runs.
  std::optional<int> waitExit(std::chrono::milliseconds bound);

 private:
  ProcessPeer() = default;
  int pid_ = -1;
  std::optional<int> exitStatus_;
  std::string logPath_;
};

}  // namespace stacktest
