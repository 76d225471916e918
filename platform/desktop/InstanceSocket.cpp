/*
 * Passes one line of text from a later start to the running instance over a Unix stream socket.
 * The start's side is handOver, which connects, sends and waits on the caller's thread. The
 * instance's side is listen, which claims the path and starts one thread, where Listener::run
 * accepts and serve talks to one client at a time. Both sides use the same line, address and peer
 * checks, and an accepted address leaves the thread as a task on the main run loop. Dropping the
 * InstanceSocket stops and joins that thread before its descriptors are closed.
 */
#include "platform/desktop/InstanceSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <thread>

#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace platform::desktop {

namespace {

constexpr int kExchangeSeconds = 5;
// The start's last line: it heard the "ok" and counts the address as taken.
constexpr char kHeard[] = "heard";

// Run on both sides: by handOver before it connects and by serve on what arrives. A newline inside
// the address would end its line early, so control characters cannot be let through.
bool plainAddress(const std::string& address, std::string* why) {
  if (address.empty() || address.size() > InstanceSocket::kMaxAddress) {
    if (why) *why = "the address is empty or too long";
    return false;
  }
  // Unsigned matters: where char is signed, the UTF-8 byte 0xC3 would read as -61, fall below 0x20
  // and be refused as a control character.
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) {
      if (why) *why = "the address holds control characters";
      return false;
    }
  }
  return true;
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::string text = path.string();
  // One byte must stay for the terminating zero the memset left: with Linux's 108-byte sun_path
  // the longest path that fits is 107 bytes.
  if (text.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, text.c_str(), text.size());
  return true;
}

void setTimeouts(int fd) {
  timeval t{kExchangeSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// The kernel supplies these credentials, so the other end cannot choose them. A failed query
// counts as another user.
bool sameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

bool sendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // A stream may take part of the text, so the loop goes on from what was sent. MSG_NOSIGNAL
    // turns a closed peer into an error return, where SIGPIPE would end the process.
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// One line (without its newline); nullopt on a timeout, a close before the
// newline or a line longer than `limit`.
std::optional<std::string> readLine(int fd, size_t limit) {
  std::string line;
  char c;
  for (;;) {
    // One byte at a time, so nothing after the newline is consumed and the next readLine on this
    // socket starts at the next line.
    ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    // Checked after the newline test: a line of exactly `limit` bytes passes, and one byte more
    // ends the read.
    if (line.size() >= limit) return std::nullopt;
    line += c;
  }
}

// Connects to `socket`; -1 with errno when nothing listens there.
int connectTo(const std::filesystem::path& socket) {
  sockaddr_un address;
  if (!fillAddress(socket, &address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, and the caller is promised the one from connect.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// The runtime folder's own sub-folder, the user's alone.
bool privateFolder(const std::filesystem::path& folder, std::string* why) {
  // A folder that exists already is fine here; the checks below decide whether it can be used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot make " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it leads to a
  // folder of this user.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    if (why) *why = folder.string() + " is not a folder of this user";
    return false;
  }
  // Any bit for group or others counts: 0755 & 077 is 055, so that folder is set back to 0700.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    if (why) *why = "cannot make " + folder.string() + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

struct InstanceSocket::Listener {
  int fd = -1;
  int stop[2] = {-1, -1};
  std::filesystem::path path;
  std::function<void(const std::string&)> received;
  std::function<std::string(const std::string&)> vet;
  std::thread thread;

  // The order matters: the byte ends run's poll, the join waits for a client being served, and
  // then the socket and the pipe can be closed without the thread still using them.
  ~Listener() {
    if (stop[1] >= 0) {
      char byte = 1;
      [[maybe_unused]] ssize_t n = write(stop[1], &byte, 1);
    }
    if (thread.joinable()) thread.join();
    if (fd >= 0) {
      close(fd);
      unlink(path.c_str());
    }
    for (int end : stop)
      if (end >= 0) close(end);
  }

  void serve(int client) {
    setTimeouts(client);
    if (!sameUser(client)) return;  // the folder keeps others out; this is the second lock
    std::optional<std::string> line = readLine(client, kMaxAddress);
    std::string why;
    if (!line || !plainAddress(*line, &why)) {
      sendAll(client, "refused: " + (line ? why : std::string("no address")) + "\n");
      return;
    }
    if (vet) {
      // The reason goes out as one line after "refused: " (9 characters), and handOver reads at
      // most 256, so a reason needs to be free of newlines and within 247 bytes to arrive.
      if (std::string refusal = vet(*line); !refusal.empty()) {
        sendAll(client, "refused: " + refusal + "\n");
        return;
      }
    }
    // Taken only once the start has heard the "ok" and said so: one that
    // gave up waiting (this process was stopped, or too slow) told its
    // person it failed, and the address must not arrive after all.
    if (!sendAll(client, "ok\n")) return;
    std::optional<std::string> heard = readLine(client, 16);
    if (!heard || *heard != kHeard) {
      platform::log::linef("iTulvex: a later start gave up before it heard its address was taken; dropped");
      return;
    }
    // The task owns copies of the callback and the address, since it may run after this Listener
    // is gone.
    auto callback = received;
    platform::RunLoop::main().post([callback, address = *line] { callback(address); });
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before accepting, so a stop wins over clients still waiting in the queue.
      if (fds[1].revents) return;
      int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      serve(client);
      close(client);
    }
  }
};

std::optional<std::filesystem::path> InstanceSocket::socketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  return std::filesystem::path(runtime) / "itulvex" / "instance.sock";
}

std::optional<std::filesystem::path> InstanceSocket::socketPathForHome(const std::filesystem::path& home) {
  auto user = socketPath();
  if (!user) return std::nullopt;
  std::error_code ignored;
  // Different spellings of one folder (a link, a "..", a relative path) must give the same name,
  // or a second start would look at another socket. On an error the result is empty and the path
  // is used as given.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(home, ignored);
  if (canonical.empty()) canonical = home;
  // A short name of the folder's path (FNV-1a), so a deep folder still
  // makes a socket path the system takes.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : canonical.string()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[40];
  // Fixed length whatever the folder: 5 + 16 + 5 = 26 characters, well inside the buffer.
  std::snprintf(name, sizeof name, "home-%016llx.sock", static_cast<unsigned long long>(hash));
  return user->parent_path() / name;
}

InstanceSocket::HandOver InstanceSocket::handOver(const std::filesystem::path& socket, const std::string& address,
                                                  std::string* why) {
  if (!plainAddress(address, why)) return HandOver::Failed;
  int fd = connectTo(socket);
  if (fd < 0) return HandOver::NoInstance;
  setTimeouts(fd);
  HandOver result = HandOver::Failed;
  // Checked before the address is sent, so another user's listener does not get to see it.
  if (!sameUser(fd)) {
    if (why) *why = "the socket " + socket.string() + " belongs to another user";
  } else if (!sendAll(fd, address + "\n")) {
    if (why) *why = std::string("cannot send the address: ") + std::strerror(errno);
  } else if (std::optional<std::string> reply = readLine(fd, 256); !reply) {
    if (why) *why = "the running instance did not answer";
  } else if (*reply != "ok") {
    if (why) *why = "the running instance " + *reply;
  } else if (!sendAll(fd, std::string(kHeard) + "\n")) {
    if (why) *why = "the running instance went away before it took the address";
  } else {
    result = HandOver::Taken;
  }
  close(fd);
  return result;
}

InstanceSocket::InstanceSocket(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
InstanceSocket::~InstanceSocket() = default;

std::unique_ptr<InstanceSocket> InstanceSocket::listen(const std::filesystem::path& socket,
                                                       std::function<void(const std::string&)> received,
                                                       std::string* why,
                                                       std::function<std::string(const std::string&)> vet) {
  if (!privateFolder(socket.parent_path(), why)) return nullptr;
  // A connection that succeeds proves a live listener. That instance sees it close without a line
  // and drops it, with no effect on its program.
  if (int other = connectTo(socket); other >= 0) {
    close(other);
    if (why) *why = "another instance listens on " + socket.string();
    return nullptr;
  }
  sockaddr_un address;
  if (!fillAddress(socket, &address)) {
    if (why) *why = "the socket's path is too long: " + socket.string();
    return nullptr;
  }
  // Nothing answered: what is left there is an ended instance's.
  unlink(socket.c_str());
  auto listener = std::make_shared<Listener>();
  listener->path = socket;
  listener->received = std::move(received);
  listener->vet = std::move(vet);
  listener->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool bound = listener->fd >= 0 && bind(listener->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // The mode is narrowed before ::listen, as connections are refused until then: nobody can
  // connect while the looser mode from bind is in place.
  if (!bound || chmod(socket.c_str(), 0600) != 0 || ::listen(listener->fd, 8) != 0 ||
      pipe2(listener->stop, O_CLOEXEC) != 0) {
    if (why) *why = "cannot listen on " + socket.string() + ": " + std::strerror(errno);
    // Another instance may have bound it meanwhile: only a path of ours goes.
    if (bound) unlink(socket.c_str());
    if (listener->fd >= 0) close(listener->fd);
    // Keeps ~Listener from closing the descriptor again and from unlinking a path that may be
    // another instance's.
    listener->fd = -1;
    return nullptr;
  }
  // A raw pointer is enough, because ~Listener joins the thread before the fields it uses go away.
  listener->thread = std::thread([l = listener.get()] { l->run(); });
  return std::unique_ptr<InstanceSocket>(new InstanceSocket(std::move(listener)));
}

}  // namespace platform::desktop
