// The room server of the local peers: a SIP user agent on UDP that answers
// the calls of the MCU's conference rooms and of the push-to-talk server,
// and mixes each room's audio.
//
//   - An INVITE to the MCU's number (the user part of its request URI is the
//     MCU id) joins the conference room of the meeting its Subject names
//     ("<meeting>#<caller's id>", as a meeting's Join dials it).
//   - An INVITE to the server itself (it is the push-to-talk server of the
//     registration's X-Tag "ptt=HOST:PORT", so the request URI is
//     "sip:<room>@HOST:PORT") joins the push-to-talk room its user names.
//   - An OPTIONS marked "X-Status: 1" is a user's presence (with a registrar
//     set: PresenceServer.h).
//   - With a registrar set, the MCU tells the members of a meeting's room
//     who is in it whenever someone joins or leaves: a MESSAGE to each
//     member, a presentation body ("application/presentation+xml") whose
//     command "PT" has the members' ids, comma-separated, in the order they
//     joined, and the meeting's id. And a MESSAGE a member sends to the MCU
//     (a presentation's "DL" and "GP", a board's invitation) goes on to the
//     other members of that member's room, from the MCU. The room keeps
//     its running presentation (the last "DL" and the last "GP" after it)
//     until it empties, and hands both to a member who joins meanwhile, so
//     a latecomer lands on the presented document and page. Likewise the
//     room keeps the last board invitation until it empties and hands it
//     to one who joins while no presentation runs, so a latecomer lands on
//     the board the others draw on.
//   - Anything else outside a dialog is answered 404: the registrar hands
//     the server every request for a user it has no registration of.
//
// Each call is answered at once with G.711 (PCMU or PCMA, the first the
// offer has; other media lines refused), and every 20 ms each member is sent
// the sum of the other members' audio (silence when alone). Holds (a
// re-INVITE with sendonly or inactive audio) stop what it sends, BYE ends
// the member's call. A member joining or leaving a push-to-talk room is
// reported, for the floor service.
//
// Threads: one thread of its own runs the SIP socket, the calls' RTP
// sockets and the mixing clock; the reports are called on it. `start`,
// `stop` and the accessors may be called from any thread.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/room-standin/PresenceServer.h"

namespace rooms {

struct SipMessage;

class RoomServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;        // 0: any free port
    std::string mcuId = "1";  // the MCU's number
    // "host:port" of the registrar: when set, the server is also the
    // service's presence server (PresenceServer.h), which the registrar
    // hands the users' presence OPTIONS and through which it pushes.
    std::string registrar;
  };
  // Members of push-to-talk rooms coming and going: room id, member id.
  struct Reports {
    std::function<void(const std::string&, const std::string&)> joined;
    std::function<void(const std::string&, const std::string&)> left;
  };
  // One member's call, as the accessors show it.
  struct Member {
    std::string room;  // "meeting <id>" or "ptt <id>"
    std::string user;
    std::string callId;
    uint64_t packetsIn = 0;
    uint64_t packetsOut = 0;
  };

  RoomServer(Options options, Reports reports);
  ~RoomServer();
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;

  // Binds and starts the thread; false with `error` set.
  bool start(std::string* error = nullptr);
  // Ends the thread; the calls are dropped without a BYE.
  void stop();
  uint16_t port() const { return port_; }
  // The presence a user has now ("255" offline); "" without a registrar.
  std::string presenceOf(const std::string& uid) const;
  std::vector<Member> members() const;

 private:
  struct Call;
  struct Recent;

  void run();
  void receiveSip();
  void handle(const std::string& text, const void* from, unsigned fromLength);
  void answerInvite(const SipMessage& request, Call* call, const void* from, unsigned fromLength);
  void endCall(const std::string& callId);
  void receiveMedia(Call& call);
  void mix();
  void retransmit();
  void sendTo(const std::string& text, const void* to, unsigned toLength);
  // The members of a meeting's room, one each, in the order they joined.
  std::vector<std::string> roomMembers(const std::string& room) const;
  void rosterChanged(const std::string& room);
  // A MESSAGE from the MCU to a user, through the registrar.
  void sendMessage(const std::string& user, const std::string& contentType, const std::string& body);
  // A member's MESSAGE to the MCU, for the others of its room; the answer's status.
  int relayToRoom(const SipMessage& m);
  // The presentation a room shows: the bodies of its document and its page.
  struct Presentation {
    std::string document, page;
  };
  void keepPresentation(const std::string& room, const std::string& body);
  // Hands a joining member the room's running presentation, else its
  // running board.
  void handPresentation(const std::string& room, const std::string& user);
  // The board a room has open: the last board invitation a member sent
  // (its content type and body).
  struct Board {
    std::string contentType, body;
  };
  std::map<std::string, Board> boards_;  // by room; the server's thread only

  Options options_;
  Reports reports_;
  std::unique_ptr<PresenceServer> presence_;
  bool hasRegistrar_ = false;
  sockaddr_storage registrarAddress_{};
  long nextMessage_ = 1;
  std::map<std::string, Presentation> presentations_;  // by room; the server's thread only
  // MESSAGEs sent a little later (the server's thread only).
  struct Later {
    std::chrono::steady_clock::time_point due;
    std::string user, contentType, body;
  };
  std::vector<Later> later_;
  void sendLaterOnesDue(std::chrono::steady_clock::time_point now);
  int sipFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;  // calls_ against the accessors
  std::vector<std::unique_ptr<Call>> calls_;
  std::vector<std::unique_ptr<Recent>> recent_;  // ended calls, for late retransmissions
  long sdpVersion_ = 1;
  uint32_t nextTag_ = 1;
};

}  // namespace rooms
