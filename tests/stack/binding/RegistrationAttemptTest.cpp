// One REGISTER transaction at a time, whatever the registrar does and however
// often the owner asks: a scripted registrar on loopback answers some
// REGISTERs with malformed bytes, some not at first, some with a failure,
// while the owner calls register_() every 30 ms. The registrar checks that a
// new transaction never starts before it gave the previous one its final
// answer, and that CSeq only grows within the one Call-ID.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/Message.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

enum class Answer { kOk, kOkLater, kFailure, kNothing, kMalformed };  // kOkLater: 200 after 300 ms

// What the registrar does with receipt `receipt` (0 = first) of its
// transaction number `index`.
using Script = Answer (*)(int index, int receipt);

class ScriptedRegistrar {
 public:
  ScriptedRegistrar(int type, Script script) : type_(type), script_(script) {
    fd_ = testsupport::bindLoopback(type, &port_);
    if (type == SOCK_STREAM) listen(fd_, 8);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedRegistrar() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, buffer] : connections_) close(fd);
    close(fd_);
  }
  uint16_t port() const { return port_; }

  struct Transaction {
    std::string branch;
    std::string callId;
    unsigned long cseq = 0;
    bool finished = false;  // its final answer (or the malformed bytes that end it) went out
  };
  std::vector<Transaction> transactions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return transactions_;
  }
  // A new transaction arrived while an earlier one had no final answer yet.
  std::vector<std::string> overlaps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlaps_;
  }
  bool settled() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& t : transactions_) {
      if (!t.finished) return false;
    }
    return true;
  }

 private:
  void handle(const std::string& bytes, int replyFd, const sockaddr_in* to) {
    auto request = stack::Message::parse(bytes.data(), bytes.size());
    if (!request || request->method() != "REGISTER") return;
    std::string via = request->headerValue("Via").value_or("");
    size_t at = via.find("branch=");
    std::string branch = at == std::string::npos ? via : via.substr(at + 7, via.find(';', at) - at - 7);
    std::string cseq = request->headerValue("CSeq").value_or("0");
    Answer answer;
    int current = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      int index = -1;
      for (size_t i = 0; i < transactions_.size(); ++i) {
        if (transactions_[i].branch == branch) index = static_cast<int>(i);
      }
      if (index < 0) {
        for (const auto& t : transactions_) {
          if (!t.finished) overlaps_.push_back(branch + " while " + t.branch + " was open");
        }
        transactions_.push_back(
            {branch, request->headerValue("Call-ID").value_or(""), std::strtoul(cseq.c_str(), nullptr, 10), false});
        index = static_cast<int>(transactions_.size()) - 1;
      }
      answer = script_(index, receipts_[branch]++);
      if (answer != Answer::kNothing && answer != Answer::kOkLater) transactions_[index].finished = true;
      current = index;
    }
    std::string text;
    if (answer == Answer::kMalformed) {
      // A status line the parser refuses; over a stream a negative length
      // breaks the framing as well.
      text = "SIP/2.0 2OO OK\r\nVia: " + via + "\r\nContent-Length: -5\r\n\r\n";
    } else if (answer != Answer::kNothing) {
      bool ok = answer != Answer::kFailure;
      auto response = ok ? stack::Message::newResponse(*request, 200, "OK")
                         : stack::Message::newResponse(*request, 503, "Service Unavailable");
      if (ok) {
        response->addHeader("Contact", request->headerValue("Contact").value_or("") + ";expires=60");
      }
      text = response->toString();
    } else {
      return;
    }
    if (answer == Answer::kOkLater) {
      later_.push_back({std::chrono::steady_clock::now() + 300ms, replyFd, text, current});
      return;
    }
    if (to) {
      sendto(replyFd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    } else {
      (void)!send(replyFd, text.data(), text.size(), MSG_NOSIGNAL);
    }
  }

  // Stream connections only (the answers held back by kOkLater).
  void sendDue() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = later_.begin(); it != later_.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      (void)!send(it->fd, it->text.data(), it->text.size(), MSG_NOSIGNAL);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        transactions_[static_cast<size_t>(it->transaction)].finished = true;
      }
      it = later_.erase(it);
    }
  }

  void run() {
    while (!stop_) {
      sendDue();
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (const auto& [fd, buffer] : connections_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      char buffer[8192];
      if (fds[0].revents & POLLIN) {
        if (type_ == SOCK_DGRAM) {
          sockaddr_in from{};
          socklen_t length = sizeof from;
          ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
          if (got > 0) handle(std::string(buffer, static_cast<size_t>(got)), fd_, &from);
        } else {
          int c = accept(fd_, nullptr, nullptr);
          if (c >= 0) connections_[c];
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int fd = fds[i].fd;
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          // The client gave up on what this connection still owed it.
          for (auto it = later_.begin(); it != later_.end();) {
            if (it->fd != fd) {
              ++it;
              continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            transactions_[static_cast<size_t>(it->transaction)].finished = true;
            it = later_.erase(it);
          }
          close(fd);
          connections_.erase(fd);
          continue;
        }
        // REGISTERs carry no body: a blank line ends each.
        std::string& pending = connections_[fd];
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
          std::string message = pending.substr(0, end + 4);
          pending.erase(0, end + 4);
          if (message != "\r\n\r\n") handle(message, fd, nullptr);
        }
      }
    }
  }

  int type_;
  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::map<int, std::string> connections_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Transaction> transactions_;
  std::map<std::string, int> receipts_;
  std::vector<std::string> overlaps_;
  struct Later {
    std::chrono::steady_clock::time_point due;
    int fd;
    std::string text;
    int transaction;
  };
  std::vector<Later> later_;
};

// Over UDP: malformed bytes first (dropped; the retransmission gets 200),
// silence first (the retransmission gets 200), or 503 (the dialog ends).
Answer udpScript(int index, int receipt) {
  switch (index % 3) {
    case 0:
      return receipt == 0 ? Answer::kMalformed : Answer::kOk;
    case 1:
      return receipt == 0 ? Answer::kNothing : Answer::kOk;
    default:
      return Answer::kFailure;
  }
}

// Over TCP: every other REGISTER gets bytes that break the stream (the
// connection closes and the attempt fails), the others 200 after a while.
Answer tcpScript(int index, int) { return index % 2 == 0 ? Answer::kMalformed : Answer::kOkLater; }

struct Case {
  const char* name;
  int type;
  const char* transport;
  Script script;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RegistrationAttemptTest : public ::testing::TestWithParam<Case> {};

TEST_P(RegistrationAttemptTest, OneTransactionAtATimeWithAGrowingCSeq) {
  const Case& c = GetParam();
  ScriptedRegistrar registrar(c.type, c.script);
  stacktest::EventRecorder recorder;
  SipStack stack(&recorder, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  stack.setProxyCSCF("127.0.0.1", registrar.port(), c.transport, "ipv4");
  stack.setLocalIP("127.0.0.1");
  ASSERT_TRUE(stack.start());
  auto session = std::make_unique<RegistrationSession>(&stack);
  // An owner that asks again and again, as one reacting to every error would.
  auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    session->register_();
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(testsupport::waitFor([&] { return registrar.settled(); }, 10000ms));

  std::vector<ScriptedRegistrar::Transaction> seen = registrar.transactions();
  // It kept trying through every kind of answer, one at a time.
  EXPECT_GE(seen.size(), 4u);
  for (const std::string& overlap : registrar.overlaps()) ADD_FAILURE() << "overlapping REGISTER: " << overlap;
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].callId, seen[0].callId) << "transaction " << i;
    EXPECT_GT(seen[i].cseq, seen[i - 1].cseq) << "transaction " << i;
  }
  session.reset();
  stack.stop();
}

INSTANTIATE_TEST_SUITE_P(Registrars, RegistrationAttemptTest,
                         ::testing::Values(Case{"Udp", SOCK_DGRAM, "udp", udpScript},
                                           Case{"Tcp", SOCK_STREAM, "tcp", tcpScript}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
