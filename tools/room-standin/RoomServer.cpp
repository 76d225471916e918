/*
 * Answers SIP calls and mixes their audio, so that each caller hears the sum of the others in his
 * room. One thread, run(), polls the SIP socket and each call's media sockets, hands what arrives
 * to handle() or receiveMedia(), and on a 20 ms tick mixes, repeats unacknowledged answers and
 * sends messages that have fallen due. answerInvite() makes a Call and endCall() removes it, and
 * both then report or announce the change. While it runs, that thread alone changes calls_, with
 * mutex_ held, so it may read without the lock; members() and presenceOf() take the lock for other
 * threads.
 */
#include "tools/room-standin/RoomServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>

#include "stack/media/Codec.h"
#include "tools/room-standin/SipText.h"

namespace rooms {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr size_t kFrame = 160;              // 20 ms at 8 kHz
constexpr size_t kMostBuffered = kFrame * 6;  // older audio is dropped
constexpr auto kFirstRetransmit = std::chrono::milliseconds(500);
constexpr auto kLongestRetransmit = std::chrono::seconds(4);
constexpr auto kAckWait = std::chrono::seconds(32);
constexpr size_t kRecentKept = 32;
// A member that sent nothing (RTP or RTCP) for this long is gone without a
// BYE (its client was killed): it leaves the room. A member's client sends
// its packets all the time, silence too (a muted push-to-talk member).
constexpr auto kMemberSilence = std::chrono::seconds(15);
constexpr char kAllow[] = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO, UPDATE";

void say(const std::string& line) {
  std::printf("room_standin: %s\n", line.c_str());
  std::fflush(stdout);
}

// Binds a UDP socket and stores the port it got in bound, which matters when port is 0 and the
// system picks one. Returns -1 on failure. Non-blocking, because the receive loops read until
// nothing is left. host must be a numeric IPv4 address.
int udpSocket(const std::string& host, uint16_t port, uint16_t* bound) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// One member's SIP dialog and media. calls_ owns it through a unique_ptr, so a pointer to it stays
// good while the vector grows, and its sockets close when it is destroyed.
struct RoomServer::Call {
  std::string callId;
  std::string room;    // "meeting <id>" or "ptt <id>"
  std::string roomId;  // the push-to-talk room's id ("" for meetings)
  std::string user;
  std::string contact;
  std::string localTag;
  long inviteCseq = 0;
  // The last answer to an INVITE, sent again until the ACK comes.
  std::string inviteAnswer;
  sockaddr_in answerTo{};
  bool acked = true;
  Clock::time_point answeredAt, nextRetransmit, lastHeard;
  Clock::duration interval{};
  // Media.
  int rtpFd = -1, rtcpFd = -1;
  uint16_t rtpPort = 0;
  sockaddr_in remote{};
  bool hasRemote = false;
  bool sending = true;
  int payloadType = 0;
  uint32_t ssrc = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  std::deque<int16_t> inbound;
  std::array<int16_t, kFrame> frame{};
  // Atomic because members() reads them from other threads while the room thread counts without
  // the lock.
  std::atomic<uint64_t> packetsIn{0}, packetsOut{0};

  ~Call() {
    if (rtpFd >= 0) ::close(rtpFd);
    if (rtcpFd >= 0) ::close(rtcpFd);
  }
};

// An ended call: a retransmitted BYE still gets its 200.
struct RoomServer::Recent {
  std::string callId;
};

RoomServer::RoomServer(Options options, Reports reports) : options_(std::move(options)), reports_(std::move(reports)) {}

RoomServer::~RoomServer() { stop(); }

bool RoomServer::start(std::string* error) {
  sipFd_ = udpSocket(options_.host, options_.port, &port_);
  if (sipFd_ < 0) {
    if (error) *error = "cannot bind " + options_.host + ":" + std::to_string(options_.port) + ": " + std::strerror(errno);
    return false;
  }
  if (!options_.registrar.empty()) {
    size_t colon = options_.registrar.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(colon == std::string::npos ? 5060 : std::atoi(options_.registrar.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, options_.registrar.substr(0, colon).c_str(), &to.sin_addr) != 1) {
      if (error) *error = "no registrar address in " + options_.registrar;
      ::close(sipFd_);
      sipFd_ = -1;
      return false;
    }
    PresenceServer::Options presence;
    presence.registrar = options_.registrar;
    presence.self = options_.host + ":" + std::to_string(port_);
    // The address is captured by value, as it must outlive start(). The callback runs with mutex_
    // already held, so it must not lock it again; sendTo() takes no lock.
    presence_ = std::make_unique<PresenceServer>(presence, [this, to](const std::string& text) {
      sendTo(text, &to, sizeof to);
    });
    std::memcpy(&registrarAddress_, &to, sizeof to);
    hasRegistrar_ = true;
  }
  // Started last, so that run() finds the socket, presence_ and the registrar's address in place.
  thread_ = std::thread([this] { run(); });
  return true;
}

std::string RoomServer::presenceOf(const std::string& uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presence_ ? presence_->statusOf(uid) : std::string();
}

void RoomServer::stop() {
  // run() looks at this flag on each pass and poll waits 20 ms at most, so the join is short.
  // Calls still up are dropped without a BYE or a left report.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  if (sipFd_ >= 0) ::close(sipFd_);
  sipFd_ = -1;
}

std::vector<RoomServer::Member> RoomServer::members() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Member> out;
  for (const auto& c : calls_) out.push_back({c->room, c->user, c->callId, c->packetsIn.load(), c->packetsOut.load()});
  return out;
}

void RoomServer::run() {
  Clock::time_point nextTick = Clock::now() + kTick;
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.assign(1, pollfd{sipFd_, POLLIN, 0});
    for (const auto& c : calls_) {
      fds.push_back({c->rtpFd, POLLIN, 0});
      fds.push_back({c->rtcpFd, POLLIN, 0});
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 20)));
    if (ready > 0) {
      if (fds[0].revents & POLLIN) receiveSip();
      // receiveSip() may just have added or removed calls, so fds no longer lines up with calls_;
      // reading every call's sockets avoids relying on the index.
      for (const auto& c : calls_) receiveMedia(*c);  // each drains its own sockets
    }
    Clock::time_point now = Clock::now();
    if (now >= nextTick) {
      mix();
      retransmit();
      sendLaterOnesDue(now);
      if (presence_) {
        std::lock_guard<std::mutex> lock(mutex_);
        presence_->tick(now);
      }
      // Counting from the planned time rather than from now keeps the average at 50 frames a
      // second. After a 100 ms delay the missed ticks run one after another; beyond 200 ms they
      // are skipped.
      nextTick += kTick;
      if (now - nextTick > std::chrono::milliseconds(200)) nextTick = now + kTick;  // a stall: no burst
    }
  }
}

void RoomServer::receiveSip() {
  char buf[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(sipFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    handle(std::string(buf, static_cast<size_t>(n)), &from, len);
  }
}

void RoomServer::sendTo(const std::string& text, const void* to, unsigned toLength) {
  ::sendto(sipFd_, text.data(), text.size(), 0, static_cast<const sockaddr*>(to), toLength);
}

void RoomServer::handle(const std::string& text, const void* from, unsigned fromLength) {
  std::optional<SipMessage> parsed = SipMessage::parse(text);
  if (!parsed) return;
  if (!parsed->isRequest) {
    // Only the presence server sends requests: other responses are strays.
    if (presence_) {
      // Answers to sendMessage() arrive here too, as it shares the SIP socket. The lock guards
      // presence_ against presenceOf() on another thread.
      std::lock_guard<std::mutex> lock(mutex_);
      presence_->response(*parsed, Clock::now());
    }
    return;
  }
  const SipMessage& m = *parsed;
  if (presence_ && PresenceServer::isPresenceRequest(m)) {
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer = presence_->request(m, Clock::now());
    }
    sendTo(answer, from, fromLength);
    return;
  }
  std::string callId = m.header("call-id");
  auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c->callId == callId; });
  Call* call = found == calls_.end() ? nullptr : found->get();
  // Answers with the call's own tag, or a fresh one outside a call. It reads call when invoked, so
  // it must not be used once endCall() has destroyed that call.
  auto reply = [&](int status, const char* reason, std::vector<std::string> extra = {}) {
    sendTo(buildResponse(m, status, reason, call ? call->localTag : "room" + std::to_string(nextTag_++), extra),
           from, fromLength);
  };
  const std::string& method = m.method;
  if (method == "ACK") {
    if (call) call->acked = true;
    return;
  }
  if (method == "INVITE") {
    // The same CSeq means the caller missed the answer, so the stored one is repeated without
    // negotiating again.
    if (call && m.cseq() == call->inviteCseq) {
      sendTo(call->inviteAnswer, from, fromLength);  // a retransmission
      return;
    }
    // A tag in To names a dialog this server does not hold, so the request is refused rather than
    // turned into a new member.
    if (!call && !headerParam(m.header("to"), "tag").empty()) return reply(481, "Call/Transaction Does Not Exist");
    answerInvite(m, call, from, fromLength);
    return;
  }
  // An UPDATE with an offer renegotiates as a re-INVITE does, but SIP gives it no ACK, so
  // answerInvite() sets up no repeats for it.
  if (method == "UPDATE" && call && !m.body.empty()) {
    answerInvite(m, call, from, fromLength);
    return;
  }
  if (method == "BYE") {
    bool recent = std::any_of(recent_.begin(), recent_.end(), [&](const auto& r) { return r->callId == callId; });
    if (!call && !recent) return reply(481, "Call/Transaction Does Not Exist");
    // Copied before endCall(), which destroys the object that call points to.
    std::string tag = call ? call->localTag : "room" + std::to_string(nextTag_++);
    if (call) endCall(callId);  // gone once its BYE is answered
    sendTo(buildResponse(m, 200, "OK", tag), from, fromLength);
    return;
  }
  if (method == "OPTIONS") return reply(200, "OK", {kAllow});
  if (method == "MESSAGE" && !call && uriUser(m.uri) == options_.mcuId) {
    int status = relayToRoom(m);
    return reply(status, status == 200 ? "OK" : "Not Found");
  }
  // The INVITE had its final answer at once: nothing left to cancel.
  if (method == "CANCEL") return reply(200, "OK");
  if (call) return reply(200, "OK");  // INFO, UPDATE, MESSAGE... inside a call
  reply(404, "Not Found");
}

// A first INVITE (call is null) makes a member; a re-INVITE or UPDATE changes the media of an
// existing one. Until calls_ takes it, made owns the new Call, so an early return closes its
// sockets.
void RoomServer::answerInvite(const SipMessage& m, Call* call, const void* from, unsigned fromLength) {
  bool fresh = call == nullptr;
  std::unique_ptr<Call> made;
  if (fresh) {
    made = std::make_unique<Call>();
    std::string user = uriUser(m.uri), subject = m.header("subject");
    if (user == options_.mcuId) {
      // A meeting is named by the subject up to '#': "1234#x" gives "meeting 1234", and a subject
      // without '#' is used whole.
      made->room = "meeting " + subject.substr(0, subject.find('#'));
    } else if (!user.empty() && uriHostPort(m.uri) == options_.host + ":" + std::to_string(port_)) {
      made->room = "ptt " + user;
      made->roomId = user;
    } else {
      say("no room for " + m.uri + (subject.empty() ? "" : " (subject " + subject + ")") + ": 404");
      sendTo(buildResponse(m, 404, "Not Found", "room" + std::to_string(nextTag_++)), from, fromLength);
      return;
    }
    made->callId = m.header("call-id");
    made->user = uriUser(m.header("from"));
    made->localTag = "room" + std::to_string(nextTag_++);
    made->contact = "Contact: <sip:" + user + "@" + options_.host + ":" + std::to_string(port_) + ">";
    call = made.get();
  }
  std::optional<AudioOffer> offer = readAudioOffer(m.body);
  // Nothing of an existing call has been touched yet, so after a refused offer it goes on with its
  // former media.
  if (!offer || offer->payloadType < 0) {
    sendTo(buildResponse(m, 488, "Not Acceptable Here", call->localTag), from, fromLength);
    return;
  }
  if (fresh) {
    // An even RTP port with RTCP above it.
    static std::mt19937 random{std::random_device{}()};
    // The system picks the port: 40001 is odd and given up, 40002 is kept if 40003 can be bound
    // for RTCP. Up to 50 picks are tried, ending early when no RTP socket can be had.
    for (int tries = 0; tries < 50 && call->rtcpFd < 0; ++tries) {
      if (call->rtpFd >= 0) ::close(call->rtpFd);
      call->rtpFd = udpSocket(options_.host, 0, &call->rtpPort);
      if (call->rtpFd < 0) break;
      uint16_t rtcpPort = 0;
      if (call->rtpPort % 2 == 0) call->rtcpFd = udpSocket(options_.host, call->rtpPort + 1, &rtcpPort);
    }
    if (call->rtcpFd < 0) {
      sendTo(buildResponse(m, 500, "No Media Port", call->localTag), from, fromLength);
      return;
    }
    // Starts the silence count at the answer, so that retransmit() gives the newcomer the full 15
    // seconds to send his first packet.
    call->lastHeard = Clock::now();
    call->ssrc = static_cast<uint32_t>(random());
    call->sequence = static_cast<uint16_t>(random());
    call->timestamp = static_cast<uint32_t>(random());
  }
  call->payloadType = offer->payloadType;
  call->hasRemote = false;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(offer->port));
  if (offer->port > 0 && offer->address != "0.0.0.0" &&
      ::inet_pton(AF_INET, offer->address.c_str(), &remote.sin_addr) == 1) {
    call->remote = remote;
    call->hasRemote = true;
  }
  // The direction is the offerer's view: "recvonly" means he listens and this side sends, while
  // "sendonly" or "inactive" stops the sending.
  call->sending = offer->direction == "sendrecv" || offer->direction == "recvonly";
  std::vector<std::string> extra{call->contact, kAllow};
  for (const auto& route : m.headerValues("record-route")) extra.push_back("Record-Route: " + route);
  std::string answer = buildResponse(m, 200, "OK", call->localTag, extra, "application/sdp",
                                     buildAudioAnswer(*offer, options_.host, call->rtpPort, sdpVersion_++));
  if (fresh) {
    // A member from the moment it is answered.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(made));
  }
  sendTo(answer, from, fromLength);
  if (m.method == "INVITE") {
    call->inviteCseq = m.cseq();
    call->inviteAnswer = answer;
    std::memcpy(&call->answerTo, from, std::min<size_t>(fromLength, sizeof call->answerTo));
    call->acked = false;
    call->answeredAt = Clock::now();
    call->interval = kFirstRetransmit;
    call->nextRetransmit = call->answeredAt + call->interval;
  }
  if (!fresh) return;
  say(call->user + " joined " + call->room + " (call " + call->callId + ", " +
      (call->payloadType == 0 ? "PCMU" : "PCMA") + ")");
  // Called with mutex_ free, so the receiver may ask members(). It runs on the room thread, so it
  // must not call stop(), which would make that thread join itself.
  if (!call->roomId.empty() && reports_.joined) reports_.joined(call->roomId, call->user);
  if (call->roomId.empty()) {
    rosterChanged(call->room);
    handPresentation(call->room, call->user);
  }
}

// Lists a user once even when he has several calls in the room, in order of joining. It reads
// calls_ without the lock, so it belongs to the room thread.
std::vector<std::string> RoomServer::roomMembers(const std::string& room) const {
  std::vector<std::string> users;
  for (const auto& c : calls_)
    if (c->room == room && std::find(users.begin(), users.end(), c->user) == users.end()) users.push_back(c->user);
  return users;
}

// Tells the members of a meeting who is in it now: for ann and bob in "meeting 1234", VALUE is
// "ann,bob" and MID is "1234". Callers change calls_ first, so a newcomer is listed and one who
// left is not.
void RoomServer::rosterChanged(const std::string& room) {
  const std::string kMeeting = "meeting ";
  if (!hasRegistrar_ || room.rfind(kMeeting, 0) != 0) return;
  std::vector<std::string> users = roomMembers(room);
  std::string ids;
  for (const auto& u : users) ids += (ids.empty() ? "" : ",") + u;
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<DF><CMD>PT</CMD><VALUE>" + ids +
                     "</VALUE><MID>" + room.substr(kMeeting.size()) + "</MID></DF>";
  for (const auto& u : users) sendMessage(u, "application/presentation+xml", body);
}

// Sends one MESSAGE through the registrar, with no wait for the answer and no repeat. The counter
// n goes into the branch, the tag and the Call-ID, so that each message is a transaction of its
// own.
void RoomServer::sendMessage(const std::string& user, const std::string& contentType, const std::string& body) {
  if (!hasRegistrar_) return;
  std::string registrar = options_.registrar, host = registrar.substr(0, registrar.rfind(':'));
  std::string self = options_.host + ":" + std::to_string(port_), n = std::to_string(nextMessage_++);
  std::string text = "MESSAGE sip:" + user + "@" + host + " SIP/2.0\r\n";
  text += "Via: SIP/2.0/UDP " + self + ";branch=z9hG4bK-room-" + n + ";rport\r\n";
  text += "Max-Forwards: 70\r\n";
  text += "From: <sip:" + options_.mcuId + "@" + host + ">;tag=mcu" + n + "\r\n";
  text += "To: <sip:" + user + "@" + host + ">\r\n";
  text += "Call-ID: room-message-" + n + "@" + self + "\r\n";
  text += "CSeq: 1 MESSAGE\r\n";
  text += "Content-Type: " + contentType + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  sendTo(text, &registrarAddress_, sizeof(sockaddr_in));
}

// Passes a member's message to the others in his meeting and returns the SIP status for him: 404
// when he is in no meeting or there is no registrar, otherwise 200, even if nothing was relayed.
int RoomServer::relayToRoom(const SipMessage& m) {
  std::string from = uriUser(m.header("from"));
  auto in = std::find_if(calls_.begin(), calls_.end(),
                         [&](const auto& c) { return c->user == from && c->roomId.empty(); });
  if (from.empty() || in == calls_.end() || !hasRegistrar_) return 404;
  std::string type = m.header("content-type");
  // What a meeting shares: a presentation, a board's or the documents'
  // invitation; nothing else (a chat's receipt, say) goes round the room.
  bool shared = type.find("application/presentation+xml") != std::string::npos ||
                m.body.find("<conference") != std::string::npos;
  if (!shared) {
    say(from + "'s message to the MCU not relayed (" + (type.empty() ? "no type" : type) + ")");
    return 200;
  }
  // Kept for those who join later. The board test includes the space after "<conference", so a
  // body with a bare "<conference>" is relayed but not kept.
  if (type.find("application/presentation+xml") != std::string::npos) keepPresentation((*in)->room, m.body);
  else if (m.body.find("<conference ") != std::string::npos) boards_[(*in)->room] = Board{type, m.body};
  for (const auto& u : roomMembers((*in)->room))
    if (u != from) sendMessage(u, type.empty() ? "text/plain" : type, m.body);
  say(from + "'s message relayed to " + (*in)->room);
  return 200;
}

namespace {
// The command of a presentation body, in capitals ("" when it has none).
std::string presentationCommand(const std::string& body) {
  auto open = body.find("<CMD>"), close = body.find("</CMD>");
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  // The 5 is the length of the opening element: "<CMD>dl</CMD>" gives "DL".
  std::string command = body.substr(open + 5, close - open - 5);
  for (char& c : command) c = char(std::toupper(static_cast<unsigned char>(c)));
  return command;
}
}  // namespace

// Follows the deck through the relayed commands: DL sets a new document and forgets the old page,
// GP keeps the latest page alone, EP drops both. Other commands change nothing here.
void RoomServer::keepPresentation(const std::string& room, const std::string& body) {
  std::string command = presentationCommand(body);
  if (command == "DL") {
    presentations_[room] = Presentation{body, ""};
  } else if (command == "GP") {
    // A page of no document kept is no presentation to hand on.
    auto it = presentations_.find(room);
    if (it != presentations_.end()) it->second.page = body;
  } else if (command == "EP") {
    // The presenter closed the deck: a latecomer is handed nothing.
    if (presentations_.erase(room)) say("the presentation of " + room + " ended");
  }
}

// Brings a newcomer up to what the meeting shows, a presentation taking precedence over a board.
// Queued messages hold their own copy of the text, so a change of deck meanwhile does not alter
// them.
void RoomServer::handPresentation(const std::string& room, const std::string& user) {
  auto it = presentations_.find(room);
  if (it == presentations_.end()) {
    // No deck on show: the board, a moment after the join, once the
    // member's client has the meeting's call page to open it over.
    auto board = boards_.find(room);
    if (board == boards_.end()) return;
    later_.push_back(Later{Clock::now() + std::chrono::milliseconds(300), user,
                           board->second.contentType.empty() ? "text/plain" : board->second.contentType,
                           board->second.body});
    say("the board of " + room + " handed to " + user);
    return;
  }
  const std::string type = "application/presentation+xml";
  sendMessage(user, type, it->second.document);
  // The page a moment after its document: sent together, the page could
  // overtake it on the way and find no viewer to turn.
  if (!it->second.page.empty())
    later_.push_back(Later{Clock::now() + std::chrono::milliseconds(150), user, type, it->second.page});
  say("the presentation of " + room + " handed to " + user);
}

// Runs on the mixing tick, so a message normally leaves within about 20 ms of falling due. Those
// due together go out in the order they were queued.
void RoomServer::sendLaterOnesDue(Clock::time_point now) {
  std::vector<Later> due;
  for (auto it = later_.begin(); it != later_.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = later_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& m : due) sendMessage(m.user, m.contentType, m.body);
}

// Ends a call after a BYE, silence or a missing ACK. Ownership moves to ended under the lock, so
// members() stops seeing the call at once, while its fields stay usable below and its sockets
// close on return.
void RoomServer::endCall(const std::string& callId) {
  std::unique_ptr<Call> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c->callId == callId; });
    if (it == calls_.end()) return;
    ended = std::move(*it);
    calls_.erase(it);
  }
  recent_.push_back(std::make_unique<Recent>(Recent{callId}));
  if (recent_.size() > kRecentKept) recent_.erase(recent_.begin());
  say(ended->user + " left " + ended->room + " (call " + callId + ", " + std::to_string(ended->packetsIn.load()) +
      " packets in, " + std::to_string(ended->packetsOut.load()) + " out)");
  if (!ended->roomId.empty() && reports_.left) reports_.left(ended->roomId, ended->user);
  if (ended->roomId.empty()) {
    rosterChanged(ended->room);
    // The last member gone, the room's presentation and board end with it.
    if (roomMembers(ended->room).empty()) {
      presentations_.erase(ended->room);
      boards_.erase(ended->room);
    }
  }
}

void RoomServer::receiveMedia(Call& call) {
  uint8_t buf[2048];
  for (;;) {
    ssize_t n = ::recv(call.rtpFd, buf, sizeof buf, 0);
    if (n <= 0) break;
    size_t size = static_cast<size_t>(n);
    // Noted before the checks below, so DTMF, comfort noise and malformed packets also show that
    // the member is alive.
    call.lastHeard = Clock::now();
    if (size < 12 || (buf[0] >> 6) != 2) continue;
    // The fixed 12 bytes are followed by 4 per contributing source, then an optional extension of
    // 4 bytes plus its length in words. A first byte of 0x91 with extension length 2 makes 12 + 4
    // + 4 + 8 = 28.
    size_t header = 12 + 4 * static_cast<size_t>(buf[0] & 0x0F);
    if ((buf[0] & 0x10) && size >= header + 4) header += 4 + 4 * static_cast<size_t>((buf[header + 2] << 8) | buf[header + 3]);
    // The last byte of a padded packet counts the padding. The size check that follows keeps the
    // sample loop inside the received bytes.
    size_t padding = (buf[0] & 0x20) ? buf[size - 1] : 0;
    if (header + padding > size || (buf[1] & 0x7F) != call.payloadType) continue;  // DTMF, comfort noise...
    call.packetsIn++;
    for (size_t i = header; i < size - padding; ++i)
      call.inbound.push_back(call.payloadType == 0 ? media::ulawToLinear(buf[i]) : media::alawToLinear(buf[i]));
    while (call.inbound.size() > kMostBuffered) call.inbound.pop_front();
  }
  while (::recv(call.rtcpFd, buf, sizeof buf, 0) > 0) call.lastHeard = Clock::now();
}

void RoomServer::mix() {
  // Each member's next 20 ms (silence while none has come), then each is
  // sent the others' sum.
  std::map<std::string, std::vector<Call*>> byRoom;
  for (const auto& c : calls_) {
    c->frame.fill(0);
    // With fewer than 160 samples the member is mixed as silence, and what has come stays queued
    // for the next tick.
    if (c->inbound.size() >= kFrame) {
      std::copy_n(c->inbound.begin(), kFrame, c->frame.begin());
      c->inbound.erase(c->inbound.begin(), c->inbound.begin() + kFrame);
    }
    byRoom[c->room].push_back(c.get());
  }
  uint8_t packet[12 + kFrame];
  for (auto& [room, inRoom] : byRoom) {
    for (Call* c : inRoom) {
      // Advances even when nothing is sent, so the receiver sees a pause as elapsed time, while
      // the sequence number moves with the packets built and shows no loss.
      c->timestamp += kFrame;
      if (!c->sending || !c->hasRemote) continue;
      for (size_t i = 0; i < kFrame; ++i) {
        int sum = 0;
        for (Call* other : inRoom)
          if (other != c) sum += other->frame[i];
        // Summed in int and then limited: 20000 + 20000 gives 32767 instead of wrapping to a
        // negative sample.
        auto sample = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
        packet[12 + i] = c->payloadType == 0 ? media::linearToUlaw(sample) : media::linearToAlaw(sample);
      }
      packet[0] = 0x80;
      packet[1] = static_cast<uint8_t>(c->payloadType);
      uint16_t seq = c->sequence++;
      packet[2] = static_cast<uint8_t>(seq >> 8);
      packet[3] = static_cast<uint8_t>(seq);
      for (int i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<uint8_t>(c->timestamp >> (24 - 8 * i));
        packet[8 + i] = static_cast<uint8_t>(c->ssrc >> (24 - 8 * i));
      }
      if (::sendto(c->rtpFd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&c->remote),
                   sizeof c->remote) > 0)
        c->packetsOut++;
    }
  }
}

// Also takes out the members that went silent.
void RoomServer::retransmit() {
  Clock::time_point now = Clock::now();
  // Ids are gathered first and the calls ended afterwards, since endCall() erases from calls_ and
  // would invalidate a loop over it.
  std::vector<std::string> abandoned;
  std::vector<std::string> silent;
  for (const auto& c : calls_)
    if (now - c->lastHeard > kMemberSilence) silent.push_back(c->callId);
  for (const auto& id : silent) {
    say("call " + id + " went silent");
    endCall(id);
  }
  for (const auto& c : calls_) {
    if (c->acked || now < c->nextRetransmit) continue;
    if (now - c->answeredAt > kAckWait) {
      abandoned.push_back(c->callId);
      continue;
    }
    sendTo(c->inviteAnswer, &c->answerTo, sizeof c->answerTo);
    // The wait doubles from 0.5 s up to 4 s, so the answer is repeated about 0.5, 1.5, 3.5, 7.5
    // and 11.5 s after the first, then every 4 s until 32 s have passed.
    c->interval = std::min<Clock::duration>(c->interval * 2, kLongestRetransmit);
    c->nextRetransmit = now + c->interval;
  }
  for (const auto& id : abandoned) {
    say("no ACK for call " + id);
    endCall(id);
  }
}

}  // namespace rooms
