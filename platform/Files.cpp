/*
 * Reads and replaces whole files and narrows permissions with POSIX calls. A write goes to a
 * temporary in the target's own folder and takes over the target's name only once its bytes are
 * synced and its descriptor closed. Missing parents come from createPrivateFolders, while
 * makeTreePrivate works on a tree that already exists. State shared between threads is the test
 * hook, under its mutex, and the atomic counter that names temporaries.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}

std::function<void(const fs::path&)>& hook() {
  static std::function<void(const fs::path&)> h;
  return h;
}

// Returns false in every case, so a bool caller can report and return in one statement. The error
// number is a parameter because cleanup calls may overwrite errno first.
bool fail(std::string* error, const std::string& what, const fs::path& path, int err) {
  if (error) *error = what + " " + path.string() + ": " + std::strerror(err);
  return false;
}

// write may take only part of the range: of 10 bytes it may accept 4, and the loop then offers the
// remaining 6. Empty input succeeds without a call.
bool writeFully(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writeAtomically(const fs::path& path, std::string_view bytes, std::string* error) {
  if (path.filename().empty()) return fail(error, "cannot write", path, EISDIR);
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  // An existing folder must not reach createPrivateFolders, which would change its mode to 0700.
  if (!fs::is_directory(dir, ec) && !createPrivateFolders(dir, error)) return false;

  // Unique per process and write, so concurrent writers never share a
  // temporary; a crash leaves at most a stray ".tmp" file beside the target.
  static std::atomic<uint64_t> counter{0};
  // For "a.txt", process 42 and count 0 the name is ".a.txt.tmp-42-0". It stays in the same folder
  // because rename cannot cross file systems.
  fs::path temp =
      dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // A new file is private to the user (settings hold credentials); a
  // replaced file keeps its mode.
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(error, "cannot create", temp, errno);
  ::fchmod(fd, mode);  // not narrowed by the umask
  // The sync has to precede the rename, or a crash could leave the target's name on incomplete
  // data.
  if (!writeFully(fd, bytes) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(error, "cannot write", temp, err);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(error, "cannot close", temp, err);
  }
  {
    // The hook is copied under the lock and called after its release, so it may itself set or
    // clear the hook without deadlocking.
    std::function<void(const fs::path&)> h;
    {
      std::lock_guard<std::mutex> lock(hookMutex());
      h = hook();
    }
    if (h) h(temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(error, "cannot replace", path, err);
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<std::string> readAll(const fs::path& path, std::string* error) {
  std::error_code ec;
  // Checked first because opening a folder for reading can succeed on Linux and fail only at the
  // read.
  if (fs::is_directory(path, ec)) {
    fail(error, "cannot read", path, EISDIR);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read " + path.string();
    return std::nullopt;
  }
  return std::move(out).str();
}

bool createPrivateFolders(const fs::path& path, std::string* error) {
  if (path.empty()) return fail(error, "cannot create folder", path, ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700) return true;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(error, "cannot create folder", path, ec.value());
  // Top down, so that each new folder is made private as it appears.
  fs::path current;
  // Normalizing first turns "/a/b/../c" into "/a/c", so "/a" and then "/a/c" are tried and "/a/b"
  // is never created.
  for (const fs::path& part : absolute.lexically_normal()) {
    current /= part;
    if (current == current.root_path()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    // EEXIST is fine for parents and for a folder another process has just made; existing parents
    // keep their mode. It does not prove a folder, hence the stat of the full path after the loop.
    if (errno != EEXIST) return fail(error, "cannot create folder", current, errno);
  }
  if (::stat(absolute.c_str(), &st) != 0) return fail(error, "cannot create folder", path, errno);
  if (!S_ISDIR(st.st_mode)) return fail(error, "cannot create folder", path, ENOTDIR);
  if ((st.st_mode & 07777) != 0700 && ::chmod(absolute.c_str(), 0700) != 0) {
    return fail(error, "cannot make private", path, errno);
  }
  return true;
}

namespace {

// One entry of makeTreePrivate; false when its mode could not be changed.
bool makeEntryPrivate(const fs::path& path, std::string* error, bool* failed) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // gone meanwhile
    if (!*failed) fail(error, "cannot read the mode of", path, errno);
    *failed = true;
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  mode_t wanted;
  if (S_ISDIR(st.st_mode)) {
    wanted = 0700;
  } else if (S_ISREG(st.st_mode)) {
    // Keeps only the owner's execute bit and adds read and write: 0755 becomes 0700, 0644 becomes
    // 0600.
    wanted = (mode & 0100) | 0600;
  } else {
    return true;  // links, sockets, pipes: not ours to change
  }
  if (mode == wanted) return true;
  if (::chmod(path.c_str(), wanted) != 0) {
    if (!*failed) fail(error, "cannot make private", path, errno);
    *failed = true;
    return false;
  }
  return true;
}

}  // namespace

bool makeTreePrivate(const fs::path& root, std::string* error) {
  bool failed = false;
  std::error_code ec;
  if (fs::is_symlink(root, ec)) return true;
  makeEntryPrivate(root, error, &failed);
  // A missing root also ends here, as success, since makeEntryPrivate accepts ENOENT.
  if (!fs::is_directory(fs::symlink_status(root, ec))) return !failed;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A folder's mode is changed before the increment descends into it, so one its owner could not
    // list becomes readable in time.
    makeEntryPrivate(it->path(), error, &failed);
  }
  if (ec && !failed) {
    fail(error, "cannot list", root, ec.value());
    failed = true;
  }
  return !failed;
}

void setBeforeRenameHookForTesting(std::function<void(const fs::path& temporary)> h) {
  std::lock_guard<std::mutex> lock(hookMutex());
  hook() = std::move(h);
}

}  // namespace platform::files
