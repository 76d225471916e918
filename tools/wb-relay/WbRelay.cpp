/*
 * Runs a ZeroMQ ROUTER and PUB pair on one thread, with an optional HTTP server beside it for
 * board data. start() binds the sockets and launches run(), which sends queued texts, drops silent
 * members from the online lists and hands an incoming message to onMessage(). From there a client
 * goes through handshake, chunk reassembly and onCommand(), which either registers it or relays
 * its command to its group. The client table belongs to the relay thread, while data that callers
 * or HTTP handlers also read is guarded by one non-recursive mutex. Helpers that take this mutex
 * must therefore be called with it released. `stopping` is not reset, so an object is good for one
 * run.
 */
#include "tools/wb-relay/WbRelay.h"

#include <nettle/sha1.h>
#include <zmq.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <random>
#include <tuple>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/wb-relay/BoardState.h"
#include "whiteboard/WhiteboardFrames.h"
#include "whiteboard/WhiteboardText.h"

namespace wbrelay {

std::string sha1Hex(const std::string& bytes) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  std::string hex;
  char two[3];
  for (uint8_t b : digest) {
    // The padding keeps a leading zero, so byte 0x0a gives "0a" and the result has 40 characters.
    // The buffer holds two digits and the terminator.
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

namespace {

// The sync URL with "{group}" replaced by the group, URL-encoded.
std::string syncUrlFor(std::string url, const std::string& group) {
  static const std::string kGroup = "{group}";
  auto at = url.find(kGroup);
  if (at == std::string::npos) return url;
  std::string encoded;
  // The unsigned type matters: isalnum needs a non-negative value, and a byte from 0x80 up must
  // print as two hex digits. A group "a b" becomes "a%20b".
  for (unsigned char c : group) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return url.replace(at, kGroup.size(), encoded);
}


// The longest the loop waits for a message, and so roughly how long a queued text or a stop
// request can sit while the sockets are idle.
constexpr int kPollMillis = 20;
const char kFrameEnd[] = "\x03\x04";
// Used both to register the HTTP handler and to build the URL sent to members, so the two agree.
const char kSyncPath[] = "/Vizero_Dovaradavu/service/syncdata.php";
// Boards handed out and not yet fetched: the oldest go past this many.
constexpr size_t kKeptSnapshots = 64;

using Clock = std::chrono::steady_clock;

// One connection's progress: greeted, then authenticated, then given a user and group, then
// joined. `joined` stays set when a member merely falls silent, which lets onMessage() put it back
// online. Leaving the group sets it to 0.
struct Client {
  std::string nonce;
  bool greeted = false;
  bool authenticated = false;
  std::string user;
  std::string group;
  wbframe::FrameReassembler frames;
  Clock::time_point lastHeard{};
  long joined = 0;      // the order of its registration
  bool online = false;  // registered, heard from lately, not left
};

void sendRouter(void* router, const std::string& identity, const std::string& text) {
  // A ROUTER socket takes the first part as the address and sends the rest to that peer. By
  // default it drops a text for a peer that is gone, so a departed client does not hold up the
  // loop.
  zmq_send(router, identity.data(), identity.size(), ZMQ_SNDMORE);
  zmq_send(router, text.data(), text.size(), 0);
}

std::string randomNonce() {
  static std::mt19937 rng{std::random_device{}()};
  const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string nonce;
  for (int i = 0; i < 16; ++i) nonce += letters[rng() % 36];
  return nonce;
}

}  // namespace

// Holds what the relay thread, the HTTP handlers and the public methods work on. `options` is
// written before the threads start and is then read without a lock.
struct WbRelay::Impl {
  Options options;
  std::atomic<bool> stopping{false};
  void* context = nullptr;
  void* router = nullptr;
  void* pub = nullptr;
  // Entries are not erased, and a std::map keeps references valid when others are added, so a
  // Client& stays good throughout the handling of a message.
  std::map<std::string, Client> clients;  // by ROUTER identity
  long sequence = 1;

  // Guards the records, counters, outbox, boards, snapshots and online lists that threads share.
  // The sockets, `clients` and `sequence` are left to the relay thread instead.
  mutable std::mutex mutex;
  std::vector<Received> received;
  std::vector<std::chrono::steady_clock::time_point> registrations;
  size_t refused = 0;
  std::deque<std::tuple<bool, std::string, std::string>> outbox;  // (publish?, user, text)
  // A copy of the client table's size, kept so that clients() need not touch the table from
  // another thread.
  size_t clientCount = 0;
  std::vector<std::string> handshakes;
  // Counts down over the whole relay, not per client: with 2, the first two otherwise acceptable
  // registrations are told to retry, whoever sends them.
  int retriesLeft = 0;
  std::map<std::string, std::string> openedGroups;  // group -> password (relay thread only)
  long registrationCount = 0;
  Clock::time_point lastSweep{};
  // Under `mutex`: the boards (keepState), the boards handed out, the
  // groups' online users.
  std::map<std::string, BoardState> boards;
  std::map<std::string, std::string> snapshots;  // token -> synchronisation data
  long nextSnapshot = 1;
  std::map<std::string, std::vector<std::string>> online;
  httplib::Server http;
  std::thread httpThread;
  int statePort = 0;

  // Takes one sequence number per call. A frame built once and passed to toGroup() thus reaches
  // its receivers with the same number. With number 5, "ann" sending "undo>" would give
  // "frame>5>ann>7>undo>" and the end mark.
  std::string frame(const std::string& sender, const std::string& command) {
    return "frame>" + std::to_string(sequence++) + ">" + sender + ">7>" + command + kFrameEnd;
  }

  void run();
  bool startHttp();
  void sweepMembers();
  // True when the list changed (and was told to the group).
  bool membersChanged(const std::string& group);
  std::string memberList(const std::string& group);
  void toGroup(const std::string& group, const std::string& text);
  std::string syncUrlOf(const std::string& group);
  void onMessage(const std::string& identity, const std::string& payload);
  void onCommand(const std::string& identity, Client& client, const std::string& command);
  void onRegistration(const std::string& identity, Client& client, const std::string& json);
  std::string relayed(const std::string& command) const;
};

WbRelay::WbRelay() : impl_(std::make_unique<Impl>()) {}

// Destroying a std::thread that is still joinable ends the program, so the threads are joined
// first. An earlier stop() does no harm, since it leaves nothing to join.
WbRelay::~WbRelay() { stop(); }

bool WbRelay::start(const Options& options) {
  impl_->options = options;
  impl_->retriesLeft = options.retries;
  // The board server comes first because a registration needs statePort for its URL, and one can
  // arrive as soon as the relay thread runs.
  if (options.keepState && !impl_->startHttp()) return false;
  impl_->context = zmq_ctx_new();
  // The PUB socket needs the port right after the ROUTER's, which may be taken. With a free choice
  // of port up to 50 pairs are tried, while a fixed port gets one attempt.
  for (int attempt = 0; attempt < 50; ++attempt) {
    void* router = zmq_socket(impl_->context, ZMQ_ROUTER);
    void* pub = zmq_socket(impl_->context, ZMQ_PUB);
    // With no linger, closing a socket discards its unsent texts, so zmq_ctx_term does not wait
    // for a peer that no longer reads.
    int linger = 0;
    zmq_setsockopt(router, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(pub, ZMQ_LINGER, &linger, sizeof linger);
    std::string at = "tcp://" + options.host + ":" + (options.port ? std::to_string(options.port) : "*");
    if (zmq_bind(router, at.c_str()) == 0) {
      char endpoint[256];
      size_t size = sizeof endpoint;
      zmq_getsockopt(router, ZMQ_LAST_ENDPOINT, endpoint, &size);
      std::string bound = endpoint;
      int port = std::atoi(bound.substr(bound.rfind(':') + 1).c_str());
      std::string pubAt = "tcp://" + options.host + ":" + std::to_string(port + 1);
      if (zmq_bind(pub, pubAt.c_str()) == 0) {
        // The sockets are handed over before the thread starts. From then on they belong to it,
        // since ZeroMQ sockets must not be used from several threads at once.
        impl_->router = router;
        impl_->pub = pub;
        port_ = port;
        thread_ = std::thread([this] { impl_->run(); });
        return true;
      }
    }
    // Both sockets are closed before another attempt or the zmq_ctx_term below, which would block
    // while one was open.
    zmq_close(router);
    zmq_close(pub);
    if (options.port) break;
  }
  zmq_ctx_term(impl_->context);
  impl_->context = nullptr;
  return false;
}

// The order matters: run() closes the sockets as it ends, and zmq_ctx_term blocks until they are
// closed, so the relay thread is joined before the context goes. After a failed start the context
// is already null and is skipped.
void WbRelay::stop() {
  impl_->stopping.store(true);
  if (thread_.joinable()) thread_.join();
  impl_->http.stop();
  if (impl_->httpThread.joinable()) impl_->httpThread.join();
  if (impl_->context) {
    zmq_ctx_term(impl_->context);
    impl_->context = nullptr;
  }
}

std::vector<WbRelay::Received> WbRelay::received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->received;
}

std::vector<std::chrono::steady_clock::time_point> WbRelay::registrations() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->registrations;
}

std::vector<std::string> WbRelay::handshakes() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->handshakes;
}

size_t WbRelay::refusedChunks() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->refused;
}

void WbRelay::publish(const std::string& text) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The text is just queued here, because the sockets belong to the relay thread. run() sends it
  // on its next pass.
  impl_->outbox.emplace_back(true, "", text);
}

void WbRelay::sendTo(const std::string& user, const std::string& text) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->outbox.emplace_back(false, user, text);
}

size_t WbRelay::clients() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->clientCount;
}

std::vector<std::string> WbRelay::members(const std::string& group) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->online.find(group);
  return it == impl_->online.end() ? std::vector<std::string>{} : it->second;
}

std::string WbRelay::boardOf(const std::string& group) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->boards.find(group);
  // A group without a board gets the data of a fresh, empty one. Using find() keeps this query
  // from adding the group to the map.
  return it == impl_->boards.end() ? BoardState().syncData() : it->second.syncData();
}

int WbRelay::statePort() const { return impl_->statePort; }

// The boards, served on a port of their own: a token names the board as it
// stood when a member registered, a group alone the board now.
bool WbRelay::Impl::startHttp() {
  http.Get(kSyncPath, [this](const httplib::Request& request, httplib::Response& response) {
    // Handlers run on the HTTP server's threads while the relay thread may be changing the boards.
    std::lock_guard<std::mutex> lock(mutex);
    std::string token = request.get_param_value("s");
    // A fetch leaves the snapshot in place, so the same URL can be read again until newer
    // snapshots push it out. After that the token is unknown and the group's present board is
    // served.
    if (auto it = snapshots.find(token); !token.empty() && it != snapshots.end()) {
      response.set_content(it->second, "application/json");
      return;
    }
    auto it = boards.find(request.get_param_value("g"));
    response.set_content(it == boards.end() ? BoardState().syncData() : it->second.syncData(), "application/json");
  });
  // Binding happens here and not in the thread, so that the port is known, and a failure reported,
  // before start() goes on.
  statePort = http.bind_to_any_port(options.host);
  if (statePort <= 0) return false;
  httpThread = std::thread([this] { http.listen_after_bind(); });
  return true;
}

void WbRelay::Impl::run() {
  while (!stopping.load()) {
    std::deque<std::tuple<bool, std::string, std::string>> out;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Taking the whole queue at once frees the mutex before any sending, so callers of publish()
      // and sendTo() do not wait for the network.
      out.swap(outbox);
    }
    for (auto& [toAll, user, text] : out) {
      if (toAll) {
        zmq_send(pub, text.data(), text.size(), 0);
        continue;
      }
      for (auto& [identity, client] : clients)
        if (user.empty() || client.user == user) sendRouter(router, identity, text);
    }
    sweepMembers();
    zmq_pollitem_t item{router, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, kPollMillis) <= 0) continue;
    zmq_msg_t part;
    std::vector<std::string> parts;
    int more = 1;
    // A ROUTER puts the sender's identity in front as a part of its own. A plain one-part request
    // therefore arrives as two parts, and other shapes are read to the end and dropped.
    while (more) {
      zmq_msg_init(&part);
      if (zmq_msg_recv(&part, router, ZMQ_DONTWAIT) < 0) {
        zmq_msg_close(&part);
        break;
      }
      parts.emplace_back(static_cast<const char*>(zmq_msg_data(&part)), zmq_msg_size(&part));
      more = zmq_msg_more(&part);
      zmq_msg_close(&part);
    }
    if (parts.size() == 2) onMessage(parts[0], parts[1]);
  }
  // The thread that used the sockets closes them, which lets stop() finish with the context.
  zmq_close(router);
  zmq_close(pub);
}

void WbRelay::Impl::onMessage(const std::string& identity, const std::string& payload) {
  // Tested before the operator[] below creates the entry, so a connection is counted once. A
  // silent script still counts it.
  if (!clients.count(identity)) {
    std::lock_guard<std::mutex> lock(mutex);
    ++clientCount;
  }
  Client& client = clients[identity];
  if (options.script == Script::kSilent) return;
  client.lastHeard = Clock::now();
  // A member that left has `joined` 0 and stays offline whatever it sends. One that merely timed
  // out keeps its number, and so its old place in the list.
  if (!client.user.empty() && !client.online && client.joined > 0) {
    client.online = true;  // heard from again after a silence
    membersChanged(client.group);
  }
  // The first message gets the nonce whatever it says. `greeted` is set here, so the next message
  // is taken as the handshake answer.
  if (!client.greeted) {
    client.greeted = true;
    client.nonce = options.nonce.empty() ? randomNonce() : options.nonce;
    sendRouter(router, identity, "sock_handshake>" + client.nonce);
    return;
  }
  if (!client.authenticated) {
    // For a nonce "abcd" the client must send the SHA-1 of "abc". After a wrong answer the nonce
    // stays the same and the next message is checked against it again.
    std::string expected = "sock_handshake>" + sha1Hex(client.nonce.substr(0, client.nonce.size() - 1));
    client.authenticated = payload == expected;
    {
      std::lock_guard<std::mutex> lock(mutex);
      handshakes.push_back(payload);
    }
    std::string answer = client.authenticated ? "success" : "failed";
    // A scripted reply changes just the text sent. Whether the client may go on still depends on
    // the comparison above.
    sendRouter(router, identity, options.handshakeReply.value_or(answer));
    return;
  }
  auto result = client.frames.push(payload);
  using Kind = wbframe::FrameReassembler::Result::Kind;
  if (result.kind == Kind::kRefused) {
    std::lock_guard<std::mutex> lock(mutex);
    ++refused;
    return;
  }
  if (!options.beforePong.empty()) sendRouter(router, identity, options.beforePong);
  // Sent for an accepted chunk even when the command is still incomplete, and ahead of any answer
  // that the finished command causes. A refused chunk gets no "pong".
  sendRouter(router, identity, "pong");
  if (result.kind == Kind::kComplete) onCommand(identity, client, result.body);
}

void WbRelay::Impl::onCommand(const std::string& identity, Client& client, const std::string& command) {
  {
    // The lock ends with this block, because the handlers below take the mutex again.
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back({client.user, command});
  }
  const std::string kRegister = "register_group>";
  if (command.rfind(kRegister, 0) == 0) {
    onRegistration(identity, client, command.substr(kRegister.size()));
    return;
  }
  // A client without a user has no group to relay to. "KD>" needs no work here, since onMessage()
  // has already noted the time it was heard.
  if (client.user.empty() || command == "KD>") return;
  // Must be tested before the shorter "unregister" below, which is a prefix of it and would
  // swallow it.
  if (command.rfind("unregister_group", 0) == 0) {
    // The member leaves the group.
    client.joined = 0;
    client.online = false;
    // With `joined` already 0, the one leaving is not sent the new list.
    membersChanged(client.group);
    return;
  }
  if (command.rfind("unregister", 0) == 0) return;
  if (options.keepState) {
    std::lock_guard<std::mutex> lock(mutex);
    // Registrations run on this same thread, so a command is either in a new member's snapshot or
    // relayed to it afterwards.
    boards[client.group].apply(command);
  }
  toGroup(client.group, frame(client.user, relayed(command)));
}

// Every registered member of the group, the sender's echo included.
void WbRelay::Impl::toGroup(const std::string& group, const std::string& text) {
  // The test is on `joined`, not `online`: a member that fell silent is missing from the list but
  // still gets the group's texts.
  for (auto& [identity, c] : clients)
    if (!c.user.empty() && c.joined > 0 && c.group == group) sendRouter(router, identity, text);
}

void WbRelay::Impl::sweepMembers() {
  auto now = Clock::now();
  // The table is walked at most twice a second, so with the default 25 s a silent member goes
  // offline at about 25.5 s at the latest, as long as the loop is not held up.
  if (now - lastSweep < std::chrono::milliseconds(500)) return;
  lastSweep = now;
  std::vector<std::string> changed;
  for (auto& [identity, c] : clients) {
    if (!c.online || now - c.lastHeard <= options.memberTimeout) continue;
    c.online = false;
    changed.push_back(c.group);
  }
  // Told after the whole walk, so members that timed out together vanish in one update. A group
  // listed twice is announced once, as the second call finds its list unchanged.
  for (const auto& group : changed) membersChanged(group);
}

// The group's online users, one each, in the order they joined, told to
// every member.
bool WbRelay::Impl::membersChanged(const std::string& group) {
  std::vector<const Client*> in;
  for (const auto& [identity, c] : clients)
    if (c.online && c.group == group) in.push_back(&c);
  // The table is ordered by connection identity, so the join order has to be restored by the
  // registration number.
  std::sort(in.begin(), in.end(), [](const Client* a, const Client* b) { return a->joined < b->joined; });
  std::vector<std::string> names;
  // A user with two connections is listed once, at the place of the earlier one, and stays listed
  // while either is online.
  for (const Client* c : in)
    if (std::find(names.begin(), names.end(), c->user) == names.end()) names.push_back(c->user);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (online[group] == names) return false;
    online[group] = names;
  }
  // Outside the lock, because memberList() takes the mutex itself.
  toGroup(group, memberList(group));
  return true;
}

std::string WbRelay::Impl::memberList(const std::string& group) {
  std::string text = "update_ulevel>";
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& name : online[group]) text += name + ">";
  // For ann and bob the command is "update_ulevel>ann>bob>". Calling frame() under the lock is
  // fine, as it does not take the mutex.
  return frame("server", text);
}

// The group's board as it stands now, handed out under a token of its own.
std::string WbRelay::Impl::syncUrlOf(const std::string& group) {
  if (!options.keepState) return syncUrlFor(options.syncUrl, group);
  std::string token;
  {
    std::lock_guard<std::mutex> lock(mutex);
    token = std::to_string(nextSnapshot++);
    // The board is copied out as text here, so commands applied later do not alter what this token
    // serves. A group without a board gets an empty one.
    snapshots[token] = boards[group].syncData();
    while (snapshots.size() > kKeptSnapshots) {
      // Tokens must be compared as numbers: as map keys they sort as text, where "10" comes before
      // "9", so the first entry need not be the oldest. The 65th snapshot pushes out token 1.
      auto oldest = std::min_element(snapshots.begin(), snapshots.end(), [](const auto& a, const auto& b) {
        return std::stol(a.first) < std::stol(b.first);
      });
      snapshots.erase(oldest);
    }
  }
  return syncUrlFor("http://" + options.host + ":" + std::to_string(statePort) + kSyncPath + "?g={group}&s=" + token,
                    group);
}

void WbRelay::Impl::onRegistration(const std::string& identity, Client& client, const std::string& body) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and is dropped by the next test.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object() || !json.contains("g") || !json.contains("u")) return;  // a group level, say
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Recorded before the password is looked at, so refused and retried registrations are listed
    // too.
    registrations.push_back(std::chrono::steady_clock::now());
  }
  std::string group = json.value("g", ""), user = json.value("u", ""), pass = json.value("x", "");
  auto known = options.groups.find(group);
  bool passwordOk = known != options.groups.end() && known->second == pass;
  if (known == options.groups.end() && options.openGroups && !group.empty()) {
    // emplace() leaves an existing entry alone and returns it. If the first member opened the
    // group with "p1", a later one giving "p2" is compared with "p1" and refused.
    auto opened = openedGroups.emplace(group, pass).first;
    passwordOk = opened->second == pass;
  }
  if (options.script == Script::kUnauthorized) {
    sendRouter(router, identity, "register_group> <Unauthorized>");
    return;
  }
  if (options.script == Script::kWrongPassword || !passwordOk) {
    sendRouter(router, identity, "register_group>Wrong ID and Password");
    return;
  }
  if (retriesLeft > 0) {
    --retriesLeft;
    sendRouter(router, identity, frame("server", "register_group>Retry>"));
    return;
  }
  // Read before the group is overwritten, so that the group being left can be told further down.
  std::string formerGroup = client.joined > 0 ? client.group : std::string();
  client.user = user;
  client.group = group;
  // A switched client has its user and group set but gets no registration number here. If it had
  // none before, toGroup() passes it over.
  if (options.script == Script::kSwitch) {
    sendRouter(router, identity,
               frame("server", "sgroup_switch>" + options.switchHost + ">" + std::to_string(options.switchPort) + ">"));
    return;
  }
  sendRouter(router, identity, frame("server", "register_group>OK>"));
  // A member that registers again gets a new, higher number and so moves to the end of the join
  // order.
  client.joined = ++registrationCount;
  client.online = true;
  if (!formerGroup.empty() && formerGroup != group) membersChanged(formerGroup);
  // The new member hears the list whether or not it changed (a member
  // back on a new connection).
  if (!membersChanged(group)) sendRouter(router, identity, memberList(group));
  if (options.script == Script::kSim) sendRouter(router, identity, frame("server", "sim>" + options.simText + ">"));
  for (const auto& text : options.beforeSync) sendRouter(router, identity, text);
  // Comes last and takes the snapshot at this moment. Commands handled later reach the member
  // through toGroup().
  sendRouter(router, identity, frame("server", "sync_data>" + syncUrlOf(group) + ">"));
}

// The server's form of a member's command: shapes, texts and pictures get
// the server's field after the page, a text's value is wrapped (non-ASCII
// as \u escapes), "navi" gets its draw index and "message" its two fields.
std::string WbRelay::Impl::relayed(const std::string& command) const {
  auto f = wbtext::fields(command);
  if (f[0] == "draw" && f.size() > 4 && (f[3] == "shape" || f[3] == "text" || f[3] == "img")) {
    // "draw>base>1>shape>line>0>0" becomes "draw>base>1>6>shape>line>0>0>". The insertion moves
    // the later fields up by one, so a text's wording goes from index 10 to 11, where the next
    // line looks for it.
    f.insert(f.begin() + 3, "6");
    if (f[4] == "text" && f.size() > 11) f[11] = "{\"t\":\"" + wbtext::asciiEscaped(f[11]) + "\"}";
  } else if (f[0] == "navi" && f.size() == 4) {
    f.insert(f.begin() + 3, "0");
  } else if (f[0] == "message" && f.size() >= 2) {
    // Cut from the raw command, so '>' characters inside the message stay as sent. The 8 is the
    // length of "message>", which is present because there are at least two fields.
    std::string text = command.substr(8);
    return "message>0>0>" + text + "\">";
  }
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) out += (i ? ">" : "") + f[i];
  // The closing '>' is added just when the joined fields do not already end in one.
  if (out.empty() || out.back() != '>') out += ">";
  return out;
}

}  // namespace wbrelay
