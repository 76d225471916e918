#include "platform/desktop/HomeClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::desktop {

std::unique_ptr<HomeClaim> HomeClaim::take(const std::filesystem::path& home, Outcome* outcome, pid_t* owner,
                                           std::string* why) {
  *owner = 0;
  const std::filesystem::path file = home / kFileName;
  // Private, as every file of the folder; never followed through a link.
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *outcome = Outcome::Failed;
    if (why) *why = "cannot open " + file.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EWOULDBLOCK) {
      *outcome = Outcome::Held;
      char text[32] = {};
      ssize_t n = pread(fd, text, sizeof text - 1, 0);
      if (n > 0) *owner = static_cast<pid_t>(std::strtol(text, nullptr, 10));
    } else {
      *outcome = Outcome::Failed;
      if (why) *why = "cannot lock " + file.string() + ": " + std::strerror(error);
    }
    close(fd);
    return nullptr;
  }
  // Who holds it, for the message a second start prints (the lock holds
  // without it; that start then cannot name us).
  std::string pid = std::to_string(getpid()) + "\n";
  [[maybe_unused]] bool named =
      ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  *outcome = Outcome::Claimed;
  return std::unique_ptr<HomeClaim>(new HomeClaim(fd));
}

HomeClaim::~HomeClaim() {
  if (fd_ < 0) return;
  // The file stays (removing it would race a start locking it now).
  flock(fd_, LOCK_UN);
  close(fd_);
}

}  // namespace platform::desktop
