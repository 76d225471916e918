// One client per home folder: the running client holds a lock on the
// folder's "itulvex.lock" (flock, with its process id written in the file)
// for as long as it runs, and the kernel lets go of it however the process
// ends. A second start on the same folder finds it held and, instead of
// running a second client over the same history and settings, hands its
// link (or a request to come forward) to the running one over the folder's
// own instance socket (InstanceSocket::socketPathForHome).
//
// Threads: any; one object per process. Ownership: main() keeps the claim
// for the whole run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace platform::desktop {

class HomeClaim {
 public:
  enum class Outcome {
    Claimed,  // this process runs on the folder now
    Held,     // another process does (`owner` its process id, 0 unknown)
    Failed,   // the lock file cannot be made or locked (`why`)
  };

  // Claims `home` (an existing folder). The claim is the returned object;
  // null unless Claimed.
  static std::unique_ptr<HomeClaim> take(const std::filesystem::path& home, Outcome* outcome, pid_t* owner,
                                         std::string* why);
  ~HomeClaim();
  HomeClaim(const HomeClaim&) = delete;
  HomeClaim& operator=(const HomeClaim&) = delete;

  static constexpr char kFileName[] = "itulvex.lock";

 private:
  explicit HomeClaim(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform::desktop
