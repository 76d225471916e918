// The operator's presence service of the local peers: presence carried in
// SIP OPTIONS marked "X-Status: 1". The registrar hands it the OPTIONS a
// user sends to the realm: a "broadcast" element with the user's own status
// and note (and the ids the user watches), a "get" element with the ids
// whose status the user asks for. The answer (a 200 marked "X-Status: 1")
// lists an "e" element with "uid", "status" and "status_string" for each id
// asked for ("255", offline, for anyone not signed in). A change of a
// user's status is pushed at once to every signed-in user who watches him,
// as an OPTIONS of its own through the registrar. Who is signed in is asked
// of the registrar every few seconds (an OPTIONS marked "X-Presence-Probe"
// that it answers 200 while the user is registered, 404 once he is not), so
// a user who signs out or whose registration ends shows offline to the
// others within that time.
//
// A registrar that restarts forgets every registration at once, so its 404
// does not tell a user who left from one it merely lost. A user shown
// offline on a 404 keeps his last status and is still probed for as long as
// a registration can last: once the registrar has him again (his refresh
// REGISTER puts him back without a word to his client, which would tell his
// status only at its next periodic refresh) he is shown with that status
// again, his watchers are told, and he is told the statuses he missed. One
// who left stays unregistered, so stays offline; his own status, when he
// sends one, always wins.
//
// Statuses are kept as the wire texts the users send ("0" available, "1"
// busy, "3" away...) and given back unchanged.
//
// Threads: one thread at a time (the room server's); `send` is called on it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rooms {

struct SipMessage;

class PresenceServer {
 public:
  using Clock = std::chrono::steady_clock;
  // Sends a SIP request to the registrar.
  using Send = std::function<void(const std::string& text)>;
  struct Options {
    std::string registrar;   // "host:port" of the registrar (and the realm's host)
    std::string self;        // "host:port" this server answers on (its Via)
    std::chrono::milliseconds probeInterval{3000};
    // How long a user lost by the registrar is waited for (the longest
    // registration it grants).
    std::chrono::milliseconds lapsedWait{std::chrono::hours(1)};
  };
  PresenceServer(Options options, Send send);

  // Whether `m` is a presence request of a user (an OPTIONS marked "X-Status: 1").
  static bool isPresenceRequest(const SipMessage& m);
  // Takes a user's OPTIONS; returns the full answer to send back.
  std::string request(const SipMessage& m, Clock::time_point now);
  // A response to one of our requests (a push or a probe).
  void response(const SipMessage& m, Clock::time_point now);
  // Sends the probes that are due.
  void tick(Clock::time_point now);

  // The status a user has now ("255" when signed out or unknown).
  std::string statusOf(const std::string& uid) const;

 private:
  struct User {
    std::string status = "255";
    std::string note;
    std::set<std::string> watches;  // ids this user asked about
    Clock::time_point lastProbe{};
    // Shown offline only because the registrar no longer had him: his
    // status to give back once it has him again.
    bool lapsed = false;
    std::string heldStatus, heldNote;
    Clock::time_point lapsedSince{};
  };

  void setStatus(const std::string& uid, const std::string& status, const std::string& note);
  void push(const std::string& watcher, const std::string& uid);
  void restored(const std::string& uid);
  void probe(const std::string& uid, Clock::time_point now);
  std::string newRequest(const std::string& user, const std::vector<std::string>& extra, const std::string& body,
                         const std::string& purpose);
  std::string element(const std::string& uid) const;

  Options options_;
  Send send_;
  std::map<std::string, User> users_;
  std::map<std::string, std::string> probes_;  // Call-ID of a probe -> uid
  long next_ = 1;
};

}  // namespace rooms
