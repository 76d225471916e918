// A local stand-in for the whiteboard server, for tests and for running the
// client without the operator: a ROUTER socket on port P takes the clients'
// requests, a PUB socket on P + 1 publishes what members draw.
//
//   client "Hello"                 -> "sock_handshake>NONCE"
//   "sock_handshake>" + SHA-1 of NONCE without its last character
//                                  -> "success" (else "failed")
//   framed commands                 reassembled by tag (header and length
//                                  checked); each chunk answered with "pong"
//   register_group>{"g","u","x"}   -> register_group OK (or Retry), then
//                                  sync_data with the sync URL
//   other commands                 -> relayed as "frame>seq>sender>7>..."
//                                  (the server's field added after the page
//                                  of shapes, texts and pictures) to every
//                                  registered member of the sender's group,
//                                  the sender included (its echo)
//
// Each group's members: a registration, a member's "unregister_group" and
// a member silent for longer than its keep-alives allow change them, and
// every member of the group is then sent "update_ulevel>NAME>NAME>...>"
// (one name per online user, in the order they joined).
//
// With keepState, the relay keeps each group's board (BoardState.h) and
// serves it itself over HTTP: "sync_data" names the group's board as it
// stood when the member registered, so the commands relayed after it reach
// the member live and none twice.
//
// Scripts change the answers: a server switch, an alert ("sim"), a wrong
// password or " <Unauthorized>" (plain texts after "register_group>", so a
// connecting client looks at them at once), or silence.
//
// Threads: the relay's own thread owns both sockets; every public operation
// may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wbrelay {

class WbRelay {
 public:
  enum class Script {
    kNormal,
    kSwitch,         // answers the registration with "sgroup_switch" to switchHost:switchPort
    kSim,            // sends an alert ("sim") after the registration
    kWrongPassword,  // answers every registration with "Wrong ID and Password"
    kUnauthorized,   // answers every registration with " <Unauthorized>"
    kSilent,         // never answers anything
  };

  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;                               // 0: a free pair of ports
    std::map<std::string, std::string> groups;  // group -> password
    // Groups not in `groups` are opened by their first registration (as the
    // group service opens them), whose password later members must give.
    bool openGroups = false;
    // Sent in "sync_data"; "{group}" in it becomes the member's group
    // (URL-encoded).
    std::string syncUrl;
    Script script = Script::kNormal;
    int retries = 0;  // "Retry" answers before the registration is accepted
    std::string switchHost;
    int switchPort = 0;
    std::string simText = "Hello from the server";
    std::string nonce;  // empty: a fresh one per client
    // What the handshake answer gets instead of "success" / "failed".
    std::optional<std::string> handshakeReply;
    // Texts sent to a member between its registration answer and sync_data.
    std::vector<std::string> beforeSync;
    // A text sent just before each chunk's "pong" (the server's own text
    // crossing a chunk's answer on the wire); empty: none.
    std::string beforePong;
    // Keep each group's board and serve it (on a free loopback port of its
    // own) as the synchronisation data; syncUrl is then not used.
    bool keepState = false;
    // A member silent this long is offline (members send "KD>" every 9 s).
    std::chrono::milliseconds memberTimeout{25000};
  };

  struct Received {
    std::string user;     // the sender's registered user ("" before)
    std::string command;  // the reassembled command text
  };

  WbRelay();
  ~WbRelay();
  WbRelay(const WbRelay&) = delete;
  WbRelay& operator=(const WbRelay&) = delete;

  bool start(const Options& options);
  void stop();
  int port() const { return port_; }

  // Every complete command received, in order.
  std::vector<Received> received() const;
  // Registrations received, with their arrival times.
  std::vector<std::chrono::steady_clock::time_point> registrations() const;
  // The handshake answers received, in order.
  std::vector<std::string> handshakes() const;
  // Chunks refused by the reassembler.
  size_t refusedChunks() const;
  // Publishes a raw text to every subscriber.
  void publish(const std::string& text);
  // Sends a raw text to one registered user through the ROUTER ("" for
  // every client that has said anything, registered or not).
  void sendTo(const std::string& user, const std::string& text);
  // Clients that have connected and said anything.
  size_t clients() const;
  // The users online in a group, in the order they joined.
  std::vector<std::string> members(const std::string& group) const;
  // With keepState: the synchronisation data a member joining `group` now
  // would be given (a JSON text).
  std::string boardOf(const std::string& group) const;
  // With keepState: the HTTP port serving the boards (0 otherwise).
  int statePort() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  int port_ = 0;
};

// The lower-case hex SHA-1 of the bytes.
std::string sha1Hex(const std::string& bytes);

}  // namespace wbrelay
