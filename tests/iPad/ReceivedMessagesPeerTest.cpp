// Nothing confirmed to its sender is lost when the receiving client dies.
// The real client in its window (alice), against kamailio and prosody as
// tools/run-peers starts them, and the test's own driver as the other party:
// chat messages that ask for delivery receipts (bob's chat client, libstrophe
// on a thread of the test) and SIP MESSAGEs through the registrar (a UDP
// socket of the test). The client's store is held back
// (ITULVEX_TEST_STORE_DELAY_MS): a confirmation that left before its
// message was stored shows as a message missing after the kill every time,
// not only on a loaded machine. Counted after each kill and restart:
//   - every message confirmed (a "delivered" receipt, a 200) is in alice's
//     history;
//   - every chat message is in the history or its sender was told it was
//     not delivered: none is lost silently, also not those the server had
//     written to the connection of a client that never read them.
// With the disk full, nothing is confirmed, a MESSAGE is refused, the window
// and the terminal say why (the terminal never announces a message it did
// not keep), and the chat messages are stored and confirmed once there is
// room again; a kill meanwhile leaves them with their sender.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sqlite3.h>
#include <strophe.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/journeys/support/Journey.h"
#include "tests/stack/support/RegistrarUser.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/WaitFor.h"

namespace journey {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kHoldBack[] = "ITULVEX_TEST_STORE_DELAY_MS=2000";
constexpr char kStorageFull[] = "Not enough storage space: received messages cannot be saved.";

// Bob's chat client: sends chat messages asking for delivery receipts and
// records which came back delivered and which bounced (the server's error
// for a message it could not deliver). libstrophe runs on a thread of its
// own; send() and the records may be used from the test's thread.
class ChatDriver {
 public:
  ~ChatDriver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_) xmpp_conn_release(conn_);
    if (ctx_) xmpp_ctx_free(ctx_);
  }

  bool start(const std::string& hostPort, const std::string& ca, const std::string& user,
             const std::string& password, std::string* why) {
    xmpp_initialize();
    ctx_ = xmpp_ctx_new(nullptr, nullptr);
    conn_ = xmpp_conn_new(ctx_);
    xmpp_conn_set_flags(conn_, XMPP_CONN_FLAG_MANDATORY_TLS | XMPP_CONN_FLAG_DISABLE_SM);
    xmpp_conn_set_jid(conn_, (user + "@sip/driver").c_str());
    xmpp_conn_set_pass(conn_, password.c_str());
    xmpp_conn_set_cafile(conn_, ca.c_str());
    xmpp_handler_add(conn_, &ChatDriver::onMessage, nullptr, "message", nullptr, this);
    std::string host = hostPort.substr(0, hostPort.find(':'));
    auto port = static_cast<unsigned short>(std::stoi(hostPort.substr(hostPort.find(':') + 1)));
    if (xmpp_connect_client(conn_, host.c_str(), port, &ChatDriver::onConnection, this) != XMPP_EOK) {
      *why = "cannot start connecting to " + hostPort;
      return false;
    }
    thread_ = std::thread([this] { run(); });
    if (!testsupport::waitFor([&] { return online_.load() || failed_.load(); }, 30s, 20ms) || !online_) {
      *why = "the driver did not sign in to " + hostPort;
      return false;
    }
    return true;
  }

  void send(const std::string& to, const std::string& id, const std::string& body) {
    std::lock_guard lock(mutex_);
    outgoing_.push_back("<message type=\"chat\" to=\"" + to + "\" id=\"" + id + "\"><body>" + body +
                        "</body><x xmlns=\"jabber:x:event\"><offline/><delivered/></x></message>");
  }
  std::set<std::string> delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  std::set<std::string> bounced() const {
    std::lock_guard lock(mutex_);
    return bounced_;
  }

 private:
  void run() {
    while (!stop_) {
      std::deque<std::string> batch;
      {
        std::lock_guard lock(mutex_);
        if (online_) batch.swap(outgoing_);
      }
      for (const auto& text : batch) xmpp_send_raw(conn_, text.data(), text.size());
      xmpp_run_once(ctx_, 5);
    }
    xmpp_disconnect(conn_);
    for (int i = 0; i < 50 && !xmpp_conn_is_disconnected(conn_); ++i) xmpp_run_once(ctx_, 10);
  }

  static void onConnection(xmpp_conn_t* conn, xmpp_conn_event_t event, int, xmpp_stream_error_t*, void* data) {
    auto* self = static_cast<ChatDriver*>(data);
    if (event == XMPP_CONN_CONNECT) {
      // Available, so that the receipts addressed to bob's bare address reach us.
      xmpp_send_raw_string(conn, "<presence/>");
      self->online_ = true;
    } else if (event != XMPP_CONN_RAW_CONNECT) {
      self->online_ = false;
      self->failed_ = true;
    }
  }

  static int onMessage(xmpp_conn_t*, xmpp_stanza_t* stanza, void* data) {
    auto* self = static_cast<ChatDriver*>(data);
    const char* type = xmpp_stanza_get_type(stanza);
    const char* id = xmpp_stanza_get_id(stanza);
    std::lock_guard lock(self->mutex_);
    if (type && std::strcmp(type, "error") == 0) {
      if (id) self->bounced_.insert(id);
      return 1;
    }
    xmpp_stanza_t* x = xmpp_stanza_get_child_by_ns(stanza, "jabber:x:event");
    xmpp_stanza_t* named = x ? xmpp_stanza_get_child_by_name(x, "id") : nullptr;
    if (named && xmpp_stanza_get_child_by_name(x, "delivered")) {
      if (char* text = xmpp_stanza_get_text(named)) {
        self->delivered_.insert(text);
        xmpp_free(self->ctx_, text);
      }
    }
    return 1;
  }

  xmpp_ctx_t* ctx_ = nullptr;
  xmpp_conn_t* conn_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false}, online_{false}, failed_{false};
  mutable std::mutex mutex_;
  std::deque<std::string> outgoing_;
  std::set<std::string> delivered_, bounced_;
};

// SIP MESSAGEs to a user through the registrar over UDP, sent as a user of
// the registrar (who answers its challenge), and the final answer each got
// (by Call-ID).
class SipDriver {
 public:
  ~SipDriver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  bool start(const std::string& registrar, const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    self_ = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<uint16_t>(std::stoi(registrar.substr(registrar.find(':') + 1))));
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{0, 50 * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void send(const std::string& user, const std::string& callId, const std::string& body) {
    std::string request = "MESSAGE sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + self_ +
                          ";branch=z9hG4bK" + callId + ";rport\r\nFrom: <sip:" + user_ + "@127.0.0.1>;tag=" + callId +
                          "\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: " + callId +
                          "\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    {
      std::lock_guard lock(mutex_);
      unanswered_[callId] = request;
    }
    ::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  }
  std::map<std::string, int> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::set<std::string> answered(int code) const {
    std::set<std::string> out;
    for (const auto& [id, status] : answers())
      if (status == code) out.insert(id);
    return out;
  }

 private:
  void run() {
    char buffer[8192];
    while (!stop_) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 12) continue;
      std::string answer(buffer, static_cast<size_t>(got));
      if (answer.rfind("SIP/2.0 ", 0) != 0) continue;
      int code = std::atoi(answer.c_str() + 8);
      if (code < 200) continue;
      std::string lower = answer;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t at = lower.find("\r\ncall-id:");
      size_t skip = 10;
      if (at == std::string::npos) at = lower.find("\r\ni:"), skip = 4;
      if (at == std::string::npos) continue;
      size_t from = answer.find_first_not_of(' ', at + skip);
      std::string id = answer.substr(from, answer.find("\r\n", from) - from);
      std::lock_guard lock(mutex_);
      auto challenged = unanswered_.find(id);
      if (code == 407 && challenged != unanswered_.end()) {
        // Once per message: the registrar's challenge, answered as the user.
        std::optional<std::string> again =
            stacktest::answerProxyChallenge(challenged->second, answer, user_, password_);
        unanswered_.erase(challenged);
        if (again) {
          ::sendto(fd_, again->data(), again->size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
          continue;
        }
      }
      answers_.emplace(id, code);
    }
  }

  int fd_ = -1;
  std::string self_;
  std::string user_, password_;
  std::map<std::string, std::string> unanswered_;  // Call-ID => request not yet challenged
  sockaddr_in to_{};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, int> answers_;
};

// What alice's history holds: message ids and bodies of every row, from
// every account file of her home.
struct History {
  std::set<std::string> ids, bodies;
};

History historyIn(const std::string& home) {
  History out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/Documents", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("NgnDataBase", 0) != 0 || entry.path().extension() != ".db") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT msgId, cast(content as text) FROM hist_event", -1, &st, nullptr) ==
          SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          if (auto* id = sqlite3_column_text(st, 0)) out.ids.insert(reinterpret_cast<const char*>(id));
          if (auto* body = sqlite3_column_text(st, 1)) out.bodies.insert(reinterpret_cast<const char*>(body));
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
  }
  return out;
}

std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const auto& x : a)
    if (!b.count(x)) out.insert(x);
  return out;
}

std::string listed(const std::set<std::string>& s) {
  std::string out;
  for (const auto& x : s) out += (out.empty() ? "" : " ") + x;
  return out.empty() ? "(none)" : out;
}

class ReceivedMessagesPeerTest : public Journey {
 protected:
  void startDrivers() {
    std::string why;
    ASSERT_TRUE(peers().hasChat()) << "the peers have no chat server";
    ASSERT_TRUE(bob_.start(peers().value("ITULVEX_PEERS_XMPP"), peers().value("ITULVEX_PEERS_XMPP_CA"),
                           peers().user("bob").id, peers().password(), &why))
        << why;
    ASSERT_TRUE(sip_.start(peers().value("ITULVEX_PEERS_SIP"), peers().user("carol").id, peers().password()));
    aliceJid_ = peers().user("alice").id + "@sip";
  }
  Person& startAlice(const std::string& home, std::vector<std::string> environment) {
    Person::Options options;
    options.user = "alice";
    options.home = home;
    options.environment = std::move(environment);
    Person& alice = person("alice", options);
    alice.waitSaid("signed in to the chat server", 60s);
    return alice;
  }
  // SIGKILL, and the person's client reaped.
  void kill(Person& alice) {
    ASSERT_GT(alice.pid(), 0);
    ::kill(alice.pid(), SIGKILL);
    people_.clear();
  }
  std::string chat(const std::string& id, const std::string& body) {
    bob_.send(aliceJid_, id, body);
    sentChat_.insert(id);
    return id;
  }
  void sipMessage(const std::string& id, const std::string& body) {
    sip_.send(peers().user("alice").id, id, body);
    sipBodies_[id] = body;
  }
  // Until every chat message sent is delivered or bounced (or `bound`).
  void waitSettled(std::chrono::seconds bound) {
    testsupport::waitFor(
        [&] {
          auto done = bob_.delivered();
          auto bounced = bob_.bounced();
          done.insert(bounced.begin(), bounced.end());
          return minus(sentChat_, done).empty();
        },
        bound, 100ms);
  }
  // The counts of the story so far, checked against alice's history.
  void checkHistory(const std::string& home, const std::string& when) {
    History h = historyIn(home);
    auto delivered = bob_.delivered(), bounced = bob_.bounced();
    std::set<std::string> sipOk, sipStoredBodies;
    for (const auto& id : sip_.answered(200)) sipOk.insert(id);
    std::set<std::string> sipMissing;
    for (const auto& id : sipOk)
      if (!h.bodies.count(sipBodies_[id])) sipMissing.insert(id);
    auto chatMissing = minus(delivered, h.ids);
    auto told = h.ids;
    told.insert(bounced.begin(), bounced.end());
    auto lost = minus(sentChat_, told);
    std::printf("%s: chat sent %zu, delivered %zu, bounced %zu, stored %zu; SIP sent %zu, 200 %zu\n", when.c_str(),
                sentChat_.size(), delivered.size(), bounced.size(), sentChat_.size() - minus(sentChat_, h.ids).size(),
                sipBodies_.size(), sipOk.size());
    EXPECT_TRUE(chatMissing.empty()) << when << ": confirmed delivered but not in the history: " << listed(chatMissing);
    EXPECT_TRUE(sipMissing.empty()) << when << ": answered 200 but not in the history: " << listed(sipMissing);
    EXPECT_TRUE(lost.empty()) << when << ": neither stored nor bounced to the sender: " << listed(lost);
  }

  ChatDriver bob_;
  SipDriver sip_;
  std::string aliceJid_;
  std::set<std::string> sentChat_;
  std::map<std::string, std::string> sipBodies_;
};

TEST_F(ReceivedMessagesPeerTest, ConfirmedMessagesSurviveAKillAndNoneIsLostSilently) {
  const std::string home = work() + "/alice";
  Person* alice = &startAlice(home, {kHoldBack});
  ASSERT_NO_FATAL_FAILURE(startDrivers());

  // A flood, with the store held back: the kill comes once some messages are
  // confirmed and while more are read but not yet stored.
  int n = 0;
  auto enough = [&] { return bob_.delivered().size() >= 20 && sip_.answered(200).size() >= 3; };
  auto until = Clock::now() + 60s;
  while (!enough() && Clock::now() < until) {
    chat("flood-" + std::to_string(n), "flood chat " + std::to_string(n));
    if (n % 4 == 0) sipMessage("flood-sip-" + std::to_string(n), "flood sip " + std::to_string(n));
    ++n;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(enough()) << "nothing was confirmed within a minute\n" << alice->output();
  for (auto more = Clock::now() + 500ms; Clock::now() < more; ++n) {
    chat("flood-" + std::to_string(n), "flood chat " + std::to_string(n));
    std::this_thread::sleep_for(10ms);
  }
  kill(*alice);
  waitSettled(20s);

  // Started again on the same home, nothing held back: whatever the server
  // kept for alice comes now.
  alice = &startAlice(home, {});
  std::this_thread::sleep_for(3s);
  alice->picture("restarted-after-kill");
  ASSERT_GE(alice->quit(), 0);
  checkHistory(home, "after the kill under a flood");

  // Messages the server wrote to a client that never read them: alice
  // stopped (SIGSTOP), bob sends, alice killed.
  alice = &startAlice(home, {});
  const int pid = alice->pid();
  ::kill(pid, SIGSTOP);
  for (int i = 0; i < 150; ++i) {
    chat("unread-" + std::to_string(i), "unread chat " + std::to_string(i));
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(1500ms);  // the server has written them out
  kill(*alice);
  ::kill(pid, SIGCONT);
  waitSettled(20s);
  alice = &startAlice(home, {});
  std::this_thread::sleep_for(3s);
  ASSERT_GE(alice->quit(), 0);
  checkHistory(home, "after the kill with unread messages");
}

// The disk full under the history: nothing is confirmed, a MESSAGE is
// refused, the window says why; once there is room the waiting chat
// messages are stored and confirmed; a kill while they wait leaves them
// with their sender.
TEST_F(ReceivedMessagesPeerTest, WithTheDiskFullNothingIsConfirmedUntilItIsStored) {
  const std::string home = work() + "/alice";
  itulvex::test::SmallDisk disk(home + "/Documents", "4m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Person* alice = &startAlice(home, {});
  ASSERT_NO_FATAL_FAILURE(startDrivers());
  chat("before", "before the disk filled");
  ASSERT_TRUE(testsupport::waitFor([&] { return bob_.delivered().count("before") > 0; }, 20s, 50ms));

  // Full: the history's log may have room of its own for a while, so
  // rounds of messages go until the window says the history refused one.
  const std::string filler(1500, 'f');
  auto storageAlert = [&](const Screen& s) { return s.find(Match::containing(kStorageFull)).has_value(); };
  auto fillUntilRefused = [&](const std::string& tag) {
    EXPECT_TRUE(disk.fill());
    for (int round = 0; round < 40; ++round) {
      std::set<std::string> ids;
      for (int i = 0; i < 5; ++i)
        ids.insert(chat(tag + std::to_string(round) + "-" + std::to_string(i), filler + tag + std::to_string(i)));
      bool refused = false;
      testsupport::waitFor(
          [&] {
            Screen s = alice->screen();
            refused = s.valid && storageAlert(s);
            return refused || minus(ids, bob_.delivered()).empty();
          },
          20s, 100ms);
      if (refused) return true;
    }
    return false;
  };
  ASSERT_TRUE(fillUntilRefused("full-")) << "the full disk never refused a message";
  alice->seeUntil("storage-full", "the storage alert",
                  [&](const Screen& s, const displaytest::Pixels&) { return storageAlert(s); });
  sipMessage("full-sip", "sip while full");
  EXPECT_TRUE(testsupport::waitFor([&] { return sip_.answers().count("full-sip") > 0; }, 20s, 50ms));
  EXPECT_EQ(sip_.answers()["full-sip"], 500) << "a MESSAGE that cannot be stored is refused";
  // The terminal does not announce what was not kept: it says it was refused.
  alice->waitSaid("not kept: not enough storage space");
  EXPECT_EQ(alice->output().find("sip while full"), std::string::npos) << alice->output();
  // Not confirmed while they wait (the history tries again every 2 s).
  std::this_thread::sleep_for(3s);
  auto waiting = minus(sentChat_, bob_.delivered());
  EXPECT_FALSE(waiting.empty());

  // Room again: every waiting message is stored and confirmed.
  disk.release();
  EXPECT_TRUE(testsupport::waitFor([&] { return minus(sentChat_, bob_.delivered()).empty(); }, 20s, 100ms))
      << "still unconfirmed: " << listed(minus(sentChat_, bob_.delivered()));
  alice->tap(Match::button("OK"));
  alice->picture("stored-once-there-was-room");

  // Full again, and killed while messages wait: the chat server keeps what
  // alice never acknowledged (its offline store) and hands it over at her
  // next sign-in, where it is stored and confirmed; nothing is lost.
  ASSERT_TRUE(fillUntilRefused("again-")) << "the full disk never refused a message";
  std::this_thread::sleep_for(1s);
  kill(*alice);
  disk.release();
  alice = &startAlice(home, {});
  waitSettled(40s);
  checkHistory(home, "after the kill with the disk full and a restart");
}

}  // namespace
}  // namespace journey
