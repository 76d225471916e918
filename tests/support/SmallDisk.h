// A real, small file system for tests of what happens when the disk is full:
// a tmpfs of a given size mounted on a folder. fill() takes every free block
// with a filler file, release() gives the space back.
//
//   SmallDisk disk(home);                 // mounted over `home`
//   if (!disk.mounted()) GTEST_SKIP() << disk.why();
//   disk.fill();                          // writes now fail with ENOSPC
//   disk.release();                       // and work again
//
// Mounting needs root (CI runs as root); elsewhere mounted() is false and
// why() says so. The file system is unmounted (lazily, so a file still open
// cannot keep it) and the folder left empty when the object goes away.
// Use from the test's thread.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace itulvex::test {

class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path folder, const std::string& size = "256k") : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      why_ = "mounting a small tmpfs needs root; skipped";
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    std::string options = "size=" + size + ",mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mounting a tmpfs is not permitted here (") + std::strerror(errno) + "); skipped";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Takes every free block; true once a write met ENOSPC.
  bool fill() {
    int fd = ::open((folder_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC;
    char block[4096];
    std::memset(block, 'f', sizeof block);
    bool full = false;
    for (;;) {
      ssize_t n = ::write(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        full = errno == ENOSPC;
        break;
      }
    }
    // Whatever a smaller write could still take.
    if (full)
      while (::write(fd, block, 1) == 1) {
      }
    ::close(fd);
    return full;
  }
  // Gives the filler's space back.
  void release() {
    std::error_code ec;
    std::filesystem::remove(folder_ / ".filler", ec);
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace itulvex::test
