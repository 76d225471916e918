// The small service a person's client reaches, as tools/run-peers starts it
// for anyone (--peers-only): the registrar, the operator's web service, the
// chat server, the whiteboard relay and the room server, with the service's
// users. Started once per journey on free loopback ports; stopped (and its
// folder removed by run-peers) when the object goes.
// Test thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace journey {

struct ServiceUser {
  std::string id;       // "0102", the id the service knows them by
  std::string account;  // "bob"
  std::string name;     // "Bob Baker"
};

class Peers {
 public:
  // Runs tools/run-peers --peers-only with the programs of `binDir`,
  // writing its output to `logPath`; null (with `why`) when the peers do
  // not come up within `bound` seconds.
  static std::unique_ptr<Peers> start(const std::string& binDir, const std::string& logPath, int boundSeconds,
                                      std::string* why);
  // Peers a test started itself (a registrar, a web service of its own):
  // the options that reach them, their users and password; nothing is
  // stopped when the object goes.
  static std::unique_ptr<Peers> given(std::vector<std::string> clientArgs, std::vector<ServiceUser> users,
                                      std::string password);
  ~Peers();

  // The client options that reach these peers (--realm ... --xmpp-ca ...).
  const std::vector<std::string>& clientArgs() const { return clientArgs_; }
  const std::vector<ServiceUser>& users() const { return users_; }
  const ServiceUser& user(const std::string& account) const;
  const std::string& password() const { return password_; }
  // A value of the environment file run-peers wrote (ITULVEX_PEERS_WEB ...).
  std::string value(const std::string& name) const;
  std::string log() const;
  bool hasChat() const { return !value("ITULVEX_PEERS_XMPP").empty(); }
  // The operator's web service taken down (its port refuses connections)
  // and started again on the same port, as run-peers does on SIGUSR1 and
  // SIGUSR2; false (with `why`) when it did not happen in time.
  bool stopWebService(std::string* why);
  bool startWebService(std::string* why);

 private:
  Peers() = default;
  bool signalAndWaitFor(int signal, const std::string& line, std::string* why);
  int pid_ = -1;
  std::string logPath_, envPath_;
  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<std::string> clientArgs_;
  std::vector<ServiceUser> users_;
  std::string password_;
};

}  // namespace journey
