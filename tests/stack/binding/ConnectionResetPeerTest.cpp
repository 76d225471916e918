// The TCP or TLS connection to the registrar is reset while we are registered,
// with the registrar itself still up (a middlebox dropping the flow): the
// reset is reported as the lost connection (702), the next REGISTER goes
// over a new connection, and a MESSAGE sent to us through kamailio after
// that reaches us; one sent by us reaches the other user. Nothing is lost
// silently: every MESSAGE gets its answer.
//
// The same during a call through a record-routing kamailio: after the
// reset either side's BYE still reaches the other and both calls end
// cleanly (ours over a new connection, the far end's on one kamailio
// opens), and a next call works.
//
// Over TLS a MESSAGE reaches us only on the connection we opened: our Via
// asks for that (";alias"), as we take no TLS connections.
//
// kamailio itself restarting is met the same way: its closing of the
// connection is the lost flow at once, and once it is back (its location
// table empty) the owner's next REGISTER brings the user back.
//
// The middlebox is a TCP relay in the test between our stack and kamailio
// that can reset every connection it carries (RST both ways).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::RecordedEvent;
using namespace std::chrono_literals;

// Accepts on a loopback port and carries each connection to `target`.
class TcpRelay {
 public:
  explicit TcpRelay(uint16_t target) : target_(target) {
    listen_ = testsupport::bindLoopback(SOCK_STREAM, &port_);
    ::listen(listen_, 8);
    thread_ = std::thread([this] { run(); });
  }
  ~TcpRelay() {
    stop_ = true;
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [a, b] : pairs_) ::close(a);
    ::close(listen_);
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }
  // Resets every connection carried so far, both ways.
  void resetAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [fd, other] : pairs_) {
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
    }
    pairs_.clear();
  }

 private:
  void run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [fd, other] : pairs_) fds.push_back({fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (fds[0].revents & POLLIN) accept();
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents || !pairs_.count(fds[i].fd)) continue;
        char buffer[65536];
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        int other = pairs_[fds[i].fd];
        if (n <= 0 || ::send(other, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
          ::close(fds[i].fd);
          ::close(other);
          pairs_.erase(fds[i].fd);
          pairs_.erase(other);
        }
      }
    }
  }
  void accept() {
    int client = ::accept(listen_, nullptr, nullptr);
    if (client < 0) return;
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    pairs_[client] = server;
    pairs_[server] = client;
    ++accepted_;
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listen_ = -1;
  std::mutex mutex_;
  std::map<int, int> pairs_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr int kConnectionLost = 702;

struct User {
  stacktest::EventRecorder recorder;
  std::unique_ptr<SipStack> stack;
  std::unique_ptr<RegistrationSession> registration;
  User(const char* name, uint16_t port, const char* transport) {
    recorder.setOnIncoming([](SipSession* session, const RecordedEvent& e) {
      if (e.kind == "messaging") static_cast<MessagingSession*>(session)->accept();
      if (e.kind == "invite") static_cast<CallSession*>(session)->accept();
    });
    std::string impu = std::string("sip:") + name + "@127.0.0.1";
    stack = std::make_unique<SipStack>(&recorder, "sip:127.0.0.1", name, impu.c_str());
    stack->setPassword("secret");
    stack->setProxyCSCF("127.0.0.1", port, transport, "ipv4");
    stack->setLocalIP("127.0.0.1");
  }
  ~User() {
    recorder.clearTaken();
    registration.reset();
    stack.reset();
  }
  bool registerNow() {
    if (!registration) registration = std::make_unique<RegistrationSession>(stack.get());
    size_t before = registrations();
    return registration->register_() &&
           testsupport::waitFor([&] { return registrations() > before; }, std::chrono::milliseconds(20000));
  }
  std::string history() {
    std::string out;
    for (const auto& e : recorder.events())
      out += e.kind + " " + std::to_string(e.type) + " " + std::to_string(e.code) + " " + e.phrase + " s" +
             std::to_string(e.session) + "\n";
    return out;
  }
  size_t lostConnections() {
    return recorder.count([](const RecordedEvent& e) { return e.kind == "dialog" && e.code == kConnectionLost; });
  }
  size_t registrations() {
    return recorder.count([](const RecordedEvent& e) { return e.kind == "registration" && e.code == 200; });
  }
};

// `text` from `from` to `to`: answered 200 and received.
::testing::AssertionResult delivered(User& from, User& to, const char* toUri, const std::string& text) {
  MessagingSession session(from.stack.get());
  session.setToUri(toUri);
  session.addHeader("Content-Type", "text/plain");
  if (!session.send(text.data(), static_cast<unsigned>(text.size())))
    return ::testing::AssertionFailure() << "not sent";
  unsigned id = session.getId();
  auto answer = from.recorder.waitFor(
      [id](const RecordedEvent& e) { return e.kind == "messaging" && e.type == tsip_ao_request && e.session == id; });
  if (!answer) return ::testing::AssertionFailure() << "no answer";
  if (answer->code != 200) return ::testing::AssertionFailure() << "answered " << answer->code;
  auto got = to.recorder.waitFor(
      [&text](const RecordedEvent& e) { return e.kind == "messaging" && e.type == tsip_i_request && e.body == text; },
      5000);
  if (!got) return ::testing::AssertionFailure() << "answered 200 but not received";
  return ::testing::AssertionSuccess();
}

// Alice (over TLS trusting kamailio's certificate) and bob started and
// registered, and a MESSAGE from bob reaches alice.
::testing::AssertionResult registeredAndTalking(const stacktest::KamailioPeer& kamailio, User& alice, User& bob,
                                                bool tls) {
  if (tls && !alice.stack->setSSLCertificates(nullptr, nullptr, kamailio.caFile().c_str()))
    return ::testing::AssertionFailure() << "kamailio's certificate authority was not taken";
  if (!alice.stack->start() || !bob.stack->start()) return ::testing::AssertionFailure() << "a stack did not start";
  if (!alice.registerNow()) return ::testing::AssertionFailure() << "alice is not registered\n" << kamailio.log();
  if (!bob.registerNow()) return ::testing::AssertionFailure() << "bob is not registered\n" << kamailio.log();
  return delivered(bob, alice, "sip:alice@127.0.0.1", "before");
}

class ConnectionResetOverTest : public ::testing::TestWithParam<const char*> {
 protected:
  bool tls() const { return std::string(GetParam()) == "tls"; }
};

TEST_P(ConnectionResetOverTest, AResetConnectionIsReportedAndTheNextRegisterReconnects) {
  stacktest::KamailioOptions options;
  options.tls = tls();
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start(options, &error);
  ASSERT_NE(kamailio, nullptr) << error;
  TcpRelay relay(tls() ? kamailio->tlsPort() : kamailio->port());
  User alice("alice", relay.port(), GetParam());
  User bob("bob", kamailio->port(), "udp");
  ASSERT_TRUE(registeredAndTalking(*kamailio, alice, bob, tls()));

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    size_t lost = alice.lostConnections();
    int connections = relay.accepted();
    relay.resetAll();
    // The reset is noticed at once, not at the next keep-alive.
    ASSERT_TRUE(testsupport::waitFor([&] { return alice.lostConnections() > lost; }, 5000ms));
    // What the engine does on 702: register again, over a new connection.
    ASSERT_TRUE(alice.registerNow()) << kamailio->log();
    EXPECT_GT(relay.accepted(), connections);
    EXPECT_TRUE(delivered(bob, alice, "sip:alice@127.0.0.1", "after reset " + std::to_string(round)));
    EXPECT_TRUE(delivered(alice, bob, "sip:bob@127.0.0.1", "from alice after reset " + std::to_string(round)));
  }
}

std::optional<RecordedEvent> dialogOf(User& user, unsigned session, int code);

// kamailio restarts: stopped (it closes our connection as it goes), away a
// moment, then back on the same ports with an empty location table. The
// closed connection is the lost flow (702) at once, an attempt to register
// while it is away fails rather than hangs, and the first one after its
// return registers over a new connection; MESSAGEs cross both ways again,
// and a call to us arrives on that connection and ends cleanly.
TEST_P(ConnectionResetOverTest, ARestartedRegistrarIsNoticedAtOnceAndRegisteredWithAgain) {
  // The server's folder outlives its first run: it comes back with the
  // certificate it had.
  char folder[] = "/tmp/itulvex-restart-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeFolder{folder};
  stacktest::KamailioOptions options;
  options.tls = tls();
  options.dir = folder;
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start(options, &error);
  ASSERT_NE(kamailio, nullptr) << error;
  options.port = kamailio->port();
  options.tlsPort = kamailio->tlsPort();
  User alice("alice", tls() ? kamailio->tlsPort() : kamailio->port(), GetParam());
  User bob("bob", kamailio->port(), "udp");
  ASSERT_TRUE(registeredAndTalking(*kamailio, alice, bob, tls()));

  size_t lost = alice.lostConnections();
  kamailio.reset();
  ASSERT_TRUE(testsupport::waitFor([&] { return alice.lostConnections() > lost; }, 3000ms)) << alice.history();
  const auto ended = [](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated;
  };
  size_t endedBefore = alice.recorder.count(ended);
  ASSERT_TRUE(alice.registration->register_());
  ASSERT_TRUE(testsupport::waitFor([&] { return alice.recorder.count(ended) > endedBefore; }, 5000ms))
      << "an attempt while the registrar is away did not end\n"
      << alice.history();

  kamailio = stacktest::KamailioPeer::start(options, &error);
  ASSERT_NE(kamailio, nullptr) << error;
  ASSERT_TRUE(alice.registerNow()) << alice.history() << kamailio->log();
  ASSERT_TRUE(bob.registerNow()) << kamailio->log();
  EXPECT_TRUE(delivered(bob, alice, "sip:alice@127.0.0.1", "after the restart"));
  EXPECT_TRUE(delivered(alice, bob, "sip:bob@127.0.0.1", "from alice after the restart"));

  CallSession call(bob.stack.get());
  ASSERT_TRUE(call.callAudio("sip:alice@127.0.0.1"));
  ASSERT_TRUE(dialogOf(bob, call.getId(), tsip_event_code_dialog_connected)) << kamailio->log();
  auto incoming = alice.recorder.waitFor(
      [](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_newcall; });
  ASSERT_TRUE(incoming);
  CallSession* answered = nullptr;
  for (size_t i = 0; SipSession* taken = alice.recorder.taken(i); ++i) {
    if (taken->getId() == incoming->session) answered = static_cast<CallSession*>(taken);
  }
  ASSERT_TRUE(answered);
  ASSERT_TRUE(dialogOf(alice, answered->getId(), tsip_event_code_dialog_connected));
  ASSERT_TRUE(call.hangup());
  auto bobEnd = dialogOf(bob, call.getId(), tsip_event_code_dialog_terminated);
  ASSERT_TRUE(bobEnd) << kamailio->log();
  EXPECT_EQ(bobEnd->status, 200) << "the BYE did not reach alice";
  EXPECT_TRUE(dialogOf(alice, answered->getId(), tsip_event_code_dialog_terminated));
}

// Over UDP nothing closes when kamailio restarts, and its new location
// table does not know us. Here kamailio answers the STUN keep-alives (as
// an edge serving clients behind NATs does): the first keep-alive it
// leaves unanswered (with its retransmissions) is the lost flow (702)
// while it is away, and the owner's REGISTER brings the user back within
// seconds of its return, not at the refresh.
TEST(ConnectionResetPeerTest, AUdpClientRegistersAgainOnceARestartedRegistrarAnswers) {
  char folder[] = "/tmp/itulvex-restart-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
      SipStack::setValue("KeepAlivesInterval", 30);
    }
  } cleanup{folder};
  stacktest::KamailioOptions options;
  options.natClients = true;
  options.dir = folder;
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start(options, &error);
  ASSERT_NE(kamailio, nullptr) << error;
  options.port = kamailio->port();
  SipStack::setValue("KeepAlivesInterval", 1);
  User alice("alice", kamailio->port(), "udp");
  User bob("bob", kamailio->port(), "udp");
  ASSERT_TRUE(registeredAndTalking(*kamailio, alice, bob, false));
  // Alice's first keep-alives are answered (one that never heard an answer
  // takes the registrar for one without STUN).
  std::this_thread::sleep_for(1500ms);

  size_t lost = alice.lostConnections();
  kamailio.reset();
  auto away = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::waitFor([&] { return alice.lostConnections() > lost; }, 5000ms))
      << "the registrar's absence went unnoticed\n"
      << alice.history();
  auto noticed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - away);
  // A keep-alive each second, its answer awaited for half of one.
  EXPECT_LE(noticed.count(), 2500) << "noticed " << noticed.count() << " ms after the registrar went";
  kamailio = stacktest::KamailioPeer::start(options, &error);
  ASSERT_NE(kamailio, nullptr) << error;
  auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(alice.registerNow()) << alice.history() << kamailio->log();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
  EXPECT_LE(took.count(), 4000) << "registered again " << took.count() << " ms after the registrar's return";
  ASSERT_TRUE(bob.registerNow()) << kamailio->log();
  EXPECT_TRUE(delivered(bob, alice, "sip:alice@127.0.0.1", "after the restart"));
}

INSTANTIATE_TEST_SUITE_P(Streams, ConnectionResetOverTest, ::testing::Values("tcp", "tls"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A reset that our next REGISTER meets before we have read of it.
TEST(ConnectionResetPeerTest, ARegisterRightAfterTheResetStillRegisters) {
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start({}, &error);
  ASSERT_NE(kamailio, nullptr) << error;
  TcpRelay relay(kamailio->port());
  User alice("alice", relay.port(), "tcp");
  ASSERT_TRUE(alice.stack->start());
  ASSERT_TRUE(alice.registerNow()) << kamailio->log();
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    relay.resetAll();
    ASSERT_TRUE(alice.registerNow()) << alice.history();
  }
}

std::optional<RecordedEvent> dialogOf(User& user, unsigned session, int code) {
  return user.recorder.waitFor(
      [=](const RecordedEvent& e) { return e.kind == "dialog" && e.code == code && e.session == session; });
}

TEST(ConnectionResetPeerTest, ACallOutlivesTheResetAndEitherSideHangsUp) {
  stacktest::KamailioOptions options;
  options.recordRoute = true;
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start(options, &error);
  ASSERT_NE(kamailio, nullptr) << error;
  TcpRelay relay(kamailio->port());
  User alice("alice", relay.port(), "tcp");
  User bob("bob", kamailio->port(), "udp");
  ASSERT_TRUE(alice.stack->start());
  ASSERT_TRUE(bob.stack->start());
  ASSERT_TRUE(alice.registerNow()) << kamailio->log();
  ASSERT_TRUE(bob.registerNow()) << kamailio->log();

  size_t bobCalls = 0;
  for (bool aliceHangsUp : {true, false}) {
    SCOPED_TRACE(aliceHangsUp ? "alice hangs up" : "bob hangs up");
    CallSession call(alice.stack.get());
    ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
    ASSERT_TRUE(dialogOf(alice, call.getId(), tsip_event_code_dialog_connected)) << kamailio->log();
    auto* answered = static_cast<CallSession*>(bob.recorder.taken(bobCalls++));
    ASSERT_TRUE(answered);
    ASSERT_TRUE(dialogOf(bob, answered->getId(), tsip_event_code_dialog_connected));

    size_t lost = alice.lostConnections();
    relay.resetAll();
    ASSERT_TRUE(testsupport::waitFor([&] { return alice.lostConnections() > lost; }, 5000ms));
    ASSERT_TRUE(alice.registerNow()) << alice.history();

    ASSERT_TRUE(aliceHangsUp ? call.hangup() : answered->hangup());
    auto aliceEnd = dialogOf(alice, call.getId(), tsip_event_code_dialog_terminated);
    auto bobEnd = dialogOf(bob, answered->getId(), tsip_event_code_dialog_terminated);
    ASSERT_TRUE(aliceEnd) << kamailio->log();
    ASSERT_TRUE(bobEnd) << kamailio->log();
    // The BYE's 200 ended the hanging-up side's call, not a time-out.
    EXPECT_EQ((aliceHangsUp ? aliceEnd : bobEnd)->status, 200);
  }
}

}  // namespace
