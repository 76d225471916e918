// The main job stays registered through a registrar restart: two clients
// (one over UDP, one over TCP) register with kamailio, kamailio is killed,
// comes back on the same port after a while with an empty location table,
// and each client must be reachable through it again within 30 s.
// "Reachable" is judged the way a caller meets it: a MESSAGE to the user
// through kamailio is answered 200 by the client (404 while kamailio does
// not know the user).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/stack/support/RegistrarUser.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRecoveryBound = 30s;  // after the registrar's return
constexpr auto kFirstRegistration = 30s;

struct Client {
  std::string user;
  std::string transport;
  std::unique_ptr<stacktest::ProcessPeer> process;
};

// The final status kamailio or the client gives a MESSAGE to `user` from
// the prober (a user of the registrar, who proves it); 0 without a final
// answer within a second.
int messageStatus(uint16_t registrarPort, const std::string& user, int n) {
  std::string body = "probe " + std::to_string(n);
  std::string tag = std::to_string(getpid()) + "x" + std::to_string(n);
  std::string request = "MESSAGE sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKprobe" +
                        tag + ";rport\r\nFrom: <sip:prober@127.0.0.1>;tag=" + tag + "\r\nTo: <sip:" + user +
                        "@127.0.0.1>\r\nCall-ID: probe" + tag +
                        "\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  return stacktest::sendAsUser(registrarPort, request, "prober", "secret", 1s);
}

class RegistrarRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v kamailio >/dev/null 2>&1") != 0) GTEST_SKIP() << "kamailio is not installed";
    char pattern[] = "/tmp/itulvex-restart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string error;
    options_.users = "alice:secret bob:secret prober:secret";
    registrar_ = stacktest::KamailioPeer::start(options_, &error);
    ASSERT_NE(registrar_, nullptr) << error;
    options_.port = registrar_->port();
    // The clients read their password from the environment, as the run
    // script gives it.
    setenv("ITULVEX_PASSWORD", "secret", 1);
    clients_.push_back(startClient("alice", "udp"));
    clients_.push_back(startClient("bob", "tcp"));
  }

  void TearDown() override {
    clients_.clear();
    registrar_.reset();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  Client startClient(const std::string& user, const std::string& transport) {
    std::string home = dir_ + "/" + user;
    std::filesystem::create_directories(home);
    Client client{user, transport, nullptr};
    client.process = stacktest::ProcessPeer::start(
        {ITULVEX_BINARY, "--home", home, "--realm", "127.0.0.1:" + std::to_string(options_.port), "--user", user,
         "--transport", transport},
        home + "/out.log", 200);
    EXPECT_NE(client.process, nullptr);
    return client;
  }

  // Probes every client in turn until each has answered a MESSAGE through
  // the registrar or `bound` passed: per client, the time from `since` to
  // its first answer (nothing when it never answered).
  std::vector<std::optional<Clock::duration>> reachable(Clock::time_point since, std::chrono::milliseconds bound) {
    std::vector<std::optional<Clock::duration>> took(clients_.size());
    testsupport::waitFor(
        [&] {
          bool all = true;
          for (size_t i = 0; i < clients_.size(); ++i) {
            if (took[i]) continue;
            if (messageStatus(options_.port, clients_[i].user, ++probe_) == 200) {
              took[i] = Clock::now() - since;
            } else {
              all = false;
            }
          }
          if (!all) std::this_thread::sleep_for(200ms);
          return all;
        },
        bound);
    return took;
  }

  std::string describe(const Client& client) {
    return client.user + " over " + client.transport + ":\n" + (client.process ? client.process->log() : "") +
           "\ndebug lines (the last " + std::to_string(kDebugTail) + "):\n" + debugTail(client) +
           "\nkamailio:\n" + (registrar_ ? registrar_->log() : "");
  }

  // The end of the client's debug log: its registration control's and SIP
  // service's lines tell which attempt was (not) made.
  static constexpr size_t kDebugTail = 60;
  std::string debugTail(const Client& client) {
    std::ifstream in(dir_ + "/" + client.user + "/itulvex.log");
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
      if (lines.size() > kDebugTail) lines.pop_front();
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  // Kills the registrar, keeps it away for `down`, starts it again on the
  // same port, and checks that every client is reachable again in time.
  void restartAndRecover(std::chrono::seconds down) {
    auto first = reachable(Clock::now(), kFirstRegistration);
    for (size_t i = 0; i < clients_.size(); ++i) ASSERT_TRUE(first[i]) << describe(clients_[i]);
    registrar_.reset();
    // The outage itself, not a wait for a condition.
    std::this_thread::sleep_for(down);
    std::string error;
    registrar_ = stacktest::KamailioPeer::start(options_, &error);
    ASSERT_NE(registrar_, nullptr) << error;
    Clock::time_point back = Clock::now();
    auto took = reachable(back, kRecoveryBound);
    std::vector<double> seconds;
    for (size_t i = 0; i < clients_.size(); ++i) {
      const Client& client = clients_[i];
      ASSERT_TRUE(took[i]) << "not reachable within 30 s of the registrar's return; " << describe(client);
      seconds.push_back(std::chrono::duration<double>(*took[i]).count());
      std::printf("recovery after %llds down, %s over %s: %.1f s\n", static_cast<long long>(down.count()),
                  client.user.c_str(), client.transport.c_str(), seconds.back());
    }
    std::sort(seconds.begin(), seconds.end());
    double median = seconds.size() % 2 ? seconds[seconds.size() / 2]
                                       : (seconds[seconds.size() / 2 - 1] + seconds[seconds.size() / 2]) / 2;
    std::printf("recovery after %llds down: median %.1f s\n", static_cast<long long>(down.count()), median);
    for (Client& client : clients_) {
      EXPECT_TRUE(client.process && client.process->running()) << "the client ended; " << describe(client);
    }
  }

  stacktest::KamailioOptions options_;
  std::unique_ptr<stacktest::KamailioPeer> registrar_;
  std::vector<Client> clients_;
  std::string dir_;
  int probe_ = 0;
};

TEST_F(RegistrarRestartTest, BackAfterTenSeconds) { restartAndRecover(10s); }

TEST_F(RegistrarRestartTest, BackAfterSixtySeconds) { restartAndRecover(60s); }

}  // namespace
