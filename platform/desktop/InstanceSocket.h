// The running instance of the program on the user's desktop: it listens on
// a socket in the user's runtime folder (XDG_RUNTIME_DIR, owner-only), and a
// later start that was given an address (the desktop opening one of the
// program's links) hands it over there and ends, as single-instance desktop
// programs do. The first instance to listen keeps the socket; others run
// without it. Each instance also listens on the socket of its home folder,
// where a second start on the same folder hands over what it was given.
//
// The exchange is in lines: the address; then "refused: why" when the
// running instance's vetting (on the listener's thread, before anything
// reaches the main loop) says no, else "ok", which the start answers with
// "heard". Only then is the address taken: a start that gave up waiting
// (the instance was stopped) has said it failed, and the address goes
// nowhere. Only processes of the same user are heard (the socket is 0600
// in a 0700 folder, and the peer's uid is checked).
//
// Threads: handOver on any thread (it blocks, at most a few seconds); a
// listener accepts on a thread of its own and runs `received` on the main
// run loop. Ownership: the program's front end keeps the listener for the
// run; its destructor stops listening and removes the socket.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::desktop {

class InstanceSocket {
 public:
  enum class HandOver {
    Taken,       // the running instance has the address
    NoInstance,  // nothing listens (or no runtime folder): run normally
    Failed,      // an instance is there but did not take it (`why` says why)
  };

  // The socket under the runtime folder; nullopt when XDG_RUNTIME_DIR is
  // not set (or not an absolute path).
  static std::optional<std::filesystem::path> socketPath();
  // The socket of the client running on the home folder `home` (one per
  // folder, HomeClaim), under the runtime folder as well.
  static std::optional<std::filesystem::path> socketPathForHome(const std::filesystem::path& home);
  // The line a later start without an address sends: come forward.
  static constexpr char kComeForward[] = "come-forward";

  static HandOver handOver(const std::filesystem::path& socket, const std::string& address, std::string* why);

  // Listens on `socket` (made in a private folder; a socket left by an
  // instance that is gone is replaced). Null with `why` when another
  // instance listens there or it cannot be made.
  // `vet`, when given, answers for each address on the listener's thread:
  // empty takes it, any other text refuses it with that reason.
  static std::unique_ptr<InstanceSocket> listen(const std::filesystem::path& socket,
                                                std::function<void(const std::string& address)> received,
                                                std::string* why,
                                                std::function<std::string(const std::string& address)> vet = {});
  ~InstanceSocket();
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  // The longest address taken; longer lines are refused.
  static constexpr size_t kMaxAddress = 8192;

 private:
  struct Listener;
  explicit InstanceSocket(std::shared_ptr<Listener> listener);
  std::shared_ptr<Listener> listener_;
};

}  // namespace platform::desktop
