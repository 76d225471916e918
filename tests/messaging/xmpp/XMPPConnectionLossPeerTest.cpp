// The chat service when the server's connection breaks under it: prosody
// behind a relay the test can cut, the client in a child process whose
// SIGPIPE would end it. A cut must read as a disconnect, and the service's
// reconnect check must bring it back.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "messaging/xmpp/XMPPService.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/SigpipeChild.h"

using platform::test::PlatformTestEnv;

namespace {

enum class Cut { Close, Reset };

// A TCP relay on loopback to one upstream port. `cut` ends every client
// connection at once, as a server that stopped (an orderly close: a write
// that follows gets EPIPE) or one that crashed or a middlebox that gave up
// (a reset); new connections are relayed again.
class CuttableRelay {
 public:
  explicit CuttableRelay(int upstreamPort) : upstreamPort_(upstreamPort) {
    listenFd_ = testsupport::bindLoopback(SOCK_STREAM, &port_);
    ::listen(listenFd_, 8);
    thread_ = std::thread([this] { loop(); });
  }
  ~CuttableRelay() {
    stopping_ = true;
    thread_.join();
    for (auto& [fd, other] : pairs_) ::close(fd);
    ::close(listenFd_);
  }
  uint16_t port() const { return port_; }
  void cut(Cut how) {
    how_ = how;
    cutRequested_ = true;
  }
  int cuts() const { return cuts_.load(); }

 private:
  void loop() {
    std::vector<pollfd> fds;
    std::vector<char> buf(65536);
    while (!stopping_) {
      if (cutRequested_.exchange(false)) resetAll();
      fds.assign(1, {listenFd_, POLLIN, 0});
      for (const auto& [fd, other] : pairs_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) acceptOne();
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto it = pairs_.find(fds[i].fd);
        if (it == pairs_.end()) continue;
        ssize_t n = ::recv(it->first, buf.data(), buf.size(), 0);
        if (n <= 0 || ::send(it->second, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
          int a = it->first, b = it->second;
          pairs_.erase(a);
          pairs_.erase(b);
          ::close(a);
          ::close(b);
        }
      }
    }
  }
  void acceptOne() {
    int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) return;
    int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(upstreamPort_));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      ::close(upstream);
      return;
    }
    pairs_[client] = upstream;
    pairs_[upstream] = client;
    clients_.insert(client);
  }
  void resetAll() {
    for (int client : clients_) {
      auto it = pairs_.find(client);
      if (it == pairs_.end()) continue;
      if (how_ == Cut::Reset) {
        linger hard{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      } else {
        ::shutdown(client, SHUT_WR);
      }
      int upstream = it->second;
      pairs_.erase(client);
      pairs_.erase(upstream);
      ::close(client);
      ::close(upstream);
    }
    clients_.clear();
    cuts_++;
  }

  int upstreamPort_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false}, cutRequested_{false};
  std::atomic<Cut> how_{Cut::Reset};
  std::atomic<int> cuts_{0};
  std::map<int, int> pairs_;  // both directions; relay thread only
  std::set<int> clients_;
};

enum Result { kOk = 0, kNotSignedIn = 10, kNoDisconnect, kNotBack };

constexpr double kReconnectCheck = 0.25;  // seconds
constexpr auto kSendEvery = std::chrono::milliseconds(20);

// In the child: sign in through the relay, cut it while stanzas are being
// sent, and see the disconnect and the reconnect that follows.
int cutWhileSending(Cut how, int prosodyPort, const std::filesystem::path& caFile) {
  PlatformTestEnv env{PlatformTestEnv::MainClock::Real};
  CuttableRelay relay(prosodyPort);
  auto service = XMPPService::create();
  service->setCertificateAuthorityFile(caFile);
  // The check that signs in again runs every 6 s in the product; the same
  // check, sooner, keeps the test short.
  service->setReconnectInterval(kReconnectCheck);
  xmpptest::Recorder recorder(service.get());
  int result = kOk;
  if (!service->login("127.0.0.1", relay.port(), "0911", "pw-one") ||
      !env.runUntil([&] { return service->connected(); }, platform::seconds(30))) {
    result = kNotSignedIn;
  } else {
    recorder.clear();
    // A backlog of stanzas keeps the stream's writer busy across the cut.
    int sent = 0;
    const std::string body(4000, 'x');
    auto sendSome = [&](int count) {
      for (int i = 0; i < count; ++i) service->sendPTPTextMessage(body, "0922@sip", "m" + std::to_string(sent++));
    };
    auto disconnected = [&] { return recorder.count("GROUP_CHAT_DISCONNECT", "Disconnect") > 0; };
    sendSome(400);
    relay.cut(how);
    // Writes go on after the cut, a few every few milliseconds (not at each
    // turn of the loop, which on a loaded machine piles up megabytes).
    auto lastSend = std::chrono::steady_clock::now();
    auto writingUntilDisconnected = [&] {
      if (disconnected()) return true;
      if (std::chrono::steady_clock::now() - lastSend >= kSendEvery) {
        sendSome(5);
        lastSend = std::chrono::steady_clock::now();
      }
      return disconnected();
    };
    if (!env.runUntil(writingUntilDisconnected, platform::seconds(20))) {
      result = kNoDisconnect;
    } else if (!env.runUntil([&] { return service->connected(); }, platform::seconds(30))) {
      result = kNotBack;
    }
  }
  service->logout();
  env.runUntil([] { return false; }, platform::seconds(0.2));
  platform::dispatch::drainGlobal();
  return result;
}

// Its arguments: "close" or "reset", prosody's port, its CA file.
const testsupport::ChildBody kCutWhileSending{"cutWhileSending", [](const testsupport::ChildArgs& args) {
                                                Cut how = args.at(0) == "close" ? Cut::Close : Cut::Reset;
                                                return cutWhileSending(how, std::stoi(args.at(1)), args.at(2));
                                              }};

class XMPPConnectionLossPeerTest : public ::testing::TestWithParam<Cut> {};

TEST_P(XMPPConnectionLossPeerTest, CutUnderAWriteIsADisconnectAndTheServiceReconnects) {
  Cut how = GetParam();
  xmpptest::ProsodyPeer peer{{"0911:pw-one", "0922:pw-two"}};
  ASSERT_TRUE(peer.started());
  int port = peer.port();
  auto ca = peer.caFile();
  auto outcome = testsupport::runWithDefaultSigpipe(
      kCutWhileSending, {how == Cut::Close ? "close" : "reset", std::to_string(port), ca.string()},
      std::chrono::seconds(90));
  EXPECT_TRUE(outcome.ok()) << outcome.describe() << " (10: not signed in, 11: no disconnect, 12: not back)\n"
                            << peer.serverLog();
}

INSTANTIATE_TEST_SUITE_P(Cuts, XMPPConnectionLossPeerTest, ::testing::Values(Cut::Close, Cut::Reset),
                         [](const auto& info) { return std::string(info.param == Cut::Close ? "Close" : "Reset"); });

}  // namespace
