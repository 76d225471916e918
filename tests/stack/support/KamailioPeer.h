// Starts kamailio (tools/kamailio/run-kamailio) on free loopback ports for
// a peer test and stops it again. The process group is killed on
// destruction, also when the test fails; the script bounds its lifetime in
// case the test process itself dies.
//
// Used from the test's main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace stacktest {

struct KamailioOptions {
  bool tls = false;
  std::string users = "alice:secret bob:secret";  // "user:password[:id] ..."
  std::string registerReply;                      // header lines added to REGISTER answers, CRLF-separated
  std::string optionsReply;                       // header lines added to OPTIONS answers
  std::string optionsBody;                        // text body of OPTIONS answers
  std::string redirectReply;                      // header lines of the 302 for the user "moved"
  // Record-routes INVITE and SUBSCRIBE (twice when the transport changes)
  // and routes in-dialog requests by their Route headers only; logs every
  // request and reply it relays as "relay: request|reply ...".
  bool recordRoute = false;
  // Users may register from behind a NAT: a binding keeps the address and
  // port its REGISTER came from, and requests for the user go there.
  bool natClients = false;
  std::string extraListen;     // another local address listened on (UDP and TCP, same port; TLS on tlsPort)
  std::string tlsNames;        // host names the server certificate also holds (space-separated)
  // HOST:PORT of a room server: requests for users without a registration
  // go there (tools/room-standin) instead of being answered 404.
  std::string rooms;
  // HOST:PORT of the service's presence server (tools/room-standin): the
  // users' presence OPTIONS go there, its pushes go on to the users, and
  // its probes are answered 200 or 404 by whether the user is registered.
  std::string presence;
  int readyTimeoutMs = 30000;  // generous: the whole suite may be starting servers at once
  uint16_t port = 0;           // UDP and TCP port; 0 picks a free one (a restart passes the old one)
  uint16_t tlsPort = 0;        // TLS port, as `port`
  // The run folder (configuration, log, the TLS certificates); empty makes
  // one that the peer removes. A restart passes the old one, owned by the
  // test, so the server comes back with the certificate it had.
  std::string dir;
};

class KamailioPeer {
 public:
  // Null (with `error` filled) when kamailio is missing or did not answer
  // in time.
  static std::unique_ptr<KamailioPeer> start(const KamailioOptions& options, std::string* error);
  ~KamailioPeer();

  uint16_t port() const { return port_; }        // UDP and TCP
  uint16_t tlsPort() const { return tlsPort_; }  // 0 without TLS
  const std::string& dir() const { return dir_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  // kamailio's output so far (for failure messages).
  std::string log() const;
  // Sends `sig` to every kamailio process (SIGSTOP freezes the server,
  // SIGCONT wakes it); false when it is not running.
  bool signal(int sig) const;
  // Changes (or adds) a user's password in the running registrar's table;
  // false when kamcmd failed.
  bool setUserPassword(const std::string& user, const std::string& password) const;
  // The registrar's record of `user`'s contacts as kamcmd prints it
  // ("Address: ...", "Socket: udp:...", "KA-Roundtrip: ..." for each), or
  // its error ("AOR not found") when the user has none.
  std::string contactsOf(const std::string& user) const;

 private:
  KamailioPeer() = default;
  bool waitReady(int timeoutMs);

  int pid_ = -1;
  uint16_t port_ = 0;
  uint16_t tlsPort_ = 0;
  std::string dir_;
  bool ownsDir_ = true;
};

// A port free for both UDP and TCP on 127.0.0.1 (0 when none was found).
uint16_t freeLoopbackPort();

}  // namespace stacktest
