// The real client's memory after a burst: 4,000 raw INVITEs sent straight
// to its SIP port (the first rings, the others are refused), each answer
// acknowledged as a caller would, then the first one cancelled; and a chat
// message nested 30,000 levels deep, sent through the chat server (prosody)
// by another user, which the client rightly drops (and, to free what its XML
// parser kept of it, signs in again on a fresh stream). However high its
// memory went meanwhile, once the burst is over the client's RSS comes back
// within 10 MB of where it was.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Sanitizers.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kInvites = 4000;
constexpr long kSlackKiB = 10 * 1024;

long rssKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// A caller on a UDP socket of its own that floods one address with INVITEs
// and acknowledges every final answer, as a UAC must (so the client's
// transactions end when the protocol says, not 32 s later).
class Flood {
 public:
  explicit Flood(uint16_t target) : target_(target) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    int size = 4 * 1024 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    reader_ = std::thread([this] { read(); });
  }
  ~Flood() {
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }

  void invite(int n) {
    const std::string sdp =
        "v=0\r\no=flood " + std::to_string(n) + " 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio " + std::to_string(40000 + 2 * (n % 1000)) + " RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
    send(request("INVITE", n, "") + "Contact: <sip:flood@127.0.0.1:" + std::to_string(port_) +
         ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
  }
  void cancel(int n) { send(request("CANCEL", n, "") + "Content-Length: 0\r\n\r\n"); }

  // INVITEs that got a final answer.
  int finals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(finals_.size());
  }
  int finalOf(int n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = finals_.find(n);
    return it == finals_.end() ? 0 : it->second;
  }

 private:
  std::string request(const std::string& method, int n, const std::string& toTag) {
    const std::string id = std::to_string(n);
    return method + " sip:alice@127.0.0.1:" + std::to_string(target_) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
           std::to_string(port_) + ";branch=z9hG4bKflood" + id + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:flood" +
           id + "@127.0.0.1>;tag=f" + id + "\r\nTo: <sip:alice@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag) +
           "\r\nCall-ID: flood" + id + "@127.0.0.1\r\nCSeq: 1 " + method + "\r\n";
  }
  void send(const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void read() {
    const std::regex status(R"(^SIP/2\.0 (\d{3}))"), callId(R"(\r\nCall-ID: *flood(\d+)@)", std::regex::icase),
        cseq(R"(\r\nCSeq: *\d+ (\w+))", std::regex::icase), toTag(R"(\r\nTo:[^\r]*;tag=([^;\r>]+))", std::regex::icase);
    char buffer[65536];
    while (!stopping_) {
      timeval tv{0, 100 * 1000};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) continue;
      std::string text(buffer, size_t(got));
      std::smatch s, c, q, t;
      if (!std::regex_search(text, s, status) || !std::regex_search(text, c, callId) ||
          !std::regex_search(text, q, cseq) || q[1] != "INVITE")
        continue;
      int code = std::stoi(s[1]), n = std::stoi(c[1]);
      if (code < 200) continue;
      std::regex_search(text, t, toTag);
      if (code >= 300) send(request("ACK", n, t.size() > 1 ? t[1].str() : "") + "Content-Length: 0\r\n\r\n");
      std::lock_guard<std::mutex> lock(mutex_);
      finals_[n] = code;
    }
  }

  uint16_t target_, port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::map<int, int> finals_;
};

class MemoryAfterBurstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v kamailio >/dev/null 2>&1") != 0) GTEST_SKIP() << "kamailio is not installed";
    char pattern[] = "/tmp/itulvex-burst-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("ITULVEX_PASSWORD", "secret", 1);
  }
  void TearDown() override {
    client_.reset();
    registrar_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // The client signed in as alice (0101), headless, and settled: its RSS
  // at rest is `before_`.
  void startClient(std::vector<std::string> extra = {}) {
    stacktest::KamailioOptions options;
    options.users = "alice:secret:0101";
    std::string error;
    registrar_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_NE(registrar_, nullptr) << error;
    const std::string home = dir_ + "/alice";
    fs::create_directories(home);
    // A sanitized client keeps what it frees in a quarantine (256 MB) that
    // would hide whether the heap came back: a small one, as a client
    // built without the sanitizer has none.
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:"
                                     "quarantine_size_mb=4",
                                     ITULVEX_BINARY, "--headless", "--home", home, "--realm",
                                     "127.0.0.1:" + std::to_string(registrar_->port()), "--user", "alice",
                                     "--transport", "udp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    client_ = stacktest::ProcessPeer::start(argv, dir_ + "/out.log", 240);
    ASSERT_NE(client_, nullptr);
    const std::string ready = extra.empty() ? "registered (OK)" : "signed in to the chat server";
    ASSERT_TRUE(testsupport::waitFor([&] { return said(ready) || !client_->running(); }, 60s, 50ms)) << describe();
    ASSERT_TRUE(said(ready)) << describe();
    pid_ = client_->programPid();
    ASSERT_GT(pid_, 0);
    // At rest: the sign-in's work done, the client's memory settled.
    std::this_thread::sleep_for(3s);
    before_ = rssKiB(pid_);
  }
  bool said(const std::string& text) const { return client_->log().find(text) != std::string::npos; }
  std::string describe() const { return "client output:\n" + (client_ ? client_->log() : std::string()); }
  std::string debugLines() const {
    std::ifstream in(dir_ + "/alice/itulvex.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Within half a minute of the burst's end, the memory is back.
  void expectMemoryBack(long peak) {
#if defined(ITULVEX_TSAN)
    // ThreadSanitizer's allocator keeps what the client frees (and the
    // shadow of every page it used) in the process: its RSS says nothing of
    // what the client holds. The burst must still leave it running.
    (void)peak;
    EXPECT_TRUE(client_->running()) << describe();
    return;
#endif
    long slack = kSlackKiB;
#if defined(ITULVEX_ASAN)
    // A sanitized client keeps the shadow of every page its heap once used
    // (an eighth of it) and its allocator's per-size regions: only the heap
    // itself can come back.
    slack += (peak - before_) / 4;
#endif
    long after = 0;
    bool back = testsupport::waitFor(
        [&] {
          after = rssKiB(pid_);
          return after <= before_ + slack;
        },
        45s, 250ms);
    std::printf("RSS %ld KiB before, %ld KiB at the peak, %ld KiB after the burst\n", before_, peak, after);
    EXPECT_TRUE(back) << "RSS " << before_ << " KiB before the burst, " << peak << " KiB at its peak, still "
                      << after << " KiB after it\n" << describe();
    EXPECT_TRUE(client_->running()) << describe();
  }

  std::string dir_;
  std::unique_ptr<stacktest::KamailioPeer> registrar_;
  std::unique_ptr<stacktest::ProcessPeer> client_;
  int pid_ = -1;
  long before_ = 0;
};

TEST_F(MemoryAfterBurstTest, RawInvitesLeaveNoMemoryBehind) {
  startClient();
  if (HasFatalFailure()) return;
  // Where the client listens, from the registrar's bindings.
  std::smatch contact;
  std::string bindings = testsupport::commandOutput("kamcmd -s unix:" + registrar_->dir() + "/ctl.sock ul.dump");
  std::regex port(R"(sip:alice@127\.0\.0\.1:(\d+))");
  ASSERT_TRUE(std::regex_search(bindings, contact, port)) << bindings;
  const uint16_t sipPort = uint16_t(std::stoi(contact[1]));
  const int pid = pid_;
  long peak = before_;

  // As fast as the client answers: at most a window of INVITEs unanswered
  // (UDP has no flow control; beyond its socket's buffer they are lost).
  constexpr int kWindow = 100;
  Flood flood(sipPort);
  for (int n = 0; n < kInvites; ++n) {
    testsupport::waitFor([&] { return n - flood.finals() < kWindow; }, 5s, 1ms);
    flood.invite(n);
    if (n % 100 == 99) peak = std::max(peak, rssKiB(pid));
  }
  // A caller sends again what got no answer (the first one rings).
  auto lastResend = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        peak = std::max(peak, rssKiB(pid));
        if (std::chrono::steady_clock::now() - lastResend > 1s) {
          lastResend = std::chrono::steady_clock::now();
          for (int n = 1; n < kInvites; ++n)
            if (flood.finalOf(n) == 0) flood.invite(n);
        }
        return flood.finals() >= kInvites - 1;
      },
      60s, 50ms))
      << flood.finals() << " of " << kInvites << " INVITEs answered\n" << describe();
  // The one still ringing: its caller gives up.
  for (int n = 0; n < kInvites; ++n) {
    if (flood.finalOf(n) != 0) continue;
    flood.cancel(n);
  }
  ASSERT_TRUE(testsupport::waitFor([&] { return flood.finals() >= kInvites; }, 20s, 50ms)) << describe();
  expectMemoryBack(peak);
}

TEST_F(MemoryAfterBurstTest, ADroppedDeepStanzaLeavesNoMemoryBehind) {
  if (std::system("command -v prosody >/dev/null 2>&1") != 0) GTEST_SKIP() << "prosody is not installed";
  xmpptest::ProsodyPeer chat({"0101:secret", "0102:secret"});
  ASSERT_TRUE(chat.started());
  startClient({"--xmpp", "127.0.0.1:" + std::to_string(chat.port()), "--xmpp-ca", chat.caFile().string()});
  if (HasFatalFailure()) return;

  // Bob, on a chat client of the test's own, sends alice a message buried
  // 30,000 levels deep (~210 KB: under the server's stanza limit).
  platform::test::PlatformTestEnv env{platform::test::PlatformTestEnv::MainClock::Real};
  auto bob = XMPPService::create();
  bob->setCertificateAuthorityFile(chat.caFile());
  ASSERT_TRUE(bob->login("127.0.0.1", chat.port(), "0102", "secret"));
  ASSERT_TRUE(env.runUntil([&] { return bob->connected(); }, platform::seconds(30))) << chat.serverLog();
  auto deep = XMPPElement::make("message", "jabber:client");
  deep->setAttribute("to", "0101@sip");
  deep->setAttribute("type", "chat");
  deep->addTextChild("body", "buried");
  XMPPElement* at = deep.get();
  for (int i = 0; i < 30000; ++i) at = at->addChild("x").get();
  bob->xmppStream()->sendElement(*deep);
  deep.reset();
  long peak = before_;
  EXPECT_TRUE(env.runUntil(
      [&] {
        peak = std::max(peak, rssKiB(pid_));
        return debugLines().find("stanza nested deeper than") != std::string::npos;
      },
      platform::seconds(30)))
      << "the client never dropped the message\n" << describe();
  bob->logout();
  env.runUntil([] { return false; }, platform::seconds(0.2));
  expectMemoryBack(peak);
}

}  // namespace
