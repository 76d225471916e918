// REGISTER keep-alives against a scripted registrar on loopback: CRLFCRLF
// over UDP at the interval a registration copied when it was made, the
// ping/pong of the TCP connection, and "registerimmediately".
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "stack/sip/SipAgent.h"
#include "stack/sip/Message.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/WaitFor.h"

namespace {

// Answers every REGISTER with 200 (expires 60) and counts, per source
// port, the REGISTERs and the "\r\n\r\n" keep-alives it receives; over TCP
// it answers each with a "\r\n" pong when `pongs` is set. Over UDP it
// counts STUN binding requests, and answers them when `stun` is set, with
// the address it sees them from, its port moved by `setMappedPortShift` (a
// NAT that made a new mapping).
class ScriptedRegistrar {
 public:
  explicit ScriptedRegistrar(int type, bool pongs = false, bool stun = false)
      : type_(type), pongs_(pongs), stun_(stun) {
    fd_ = testsupport::bindLoopback(type, &port_);
    if (type == SOCK_STREAM) listen(fd_, 4);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedRegistrar() {
    stop_ = true;
    thread_.join();
    for (int c : connections_) close(c);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int registers(uint16_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    return registers_[from];
  }
  int keepAlives(uint16_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    return keepAlives_[from];
  }
  std::string lastContact() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastContact_;
  }
  int otherBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return otherBytes_;
  }
  int stunRequests(uint16_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    return stunRequests_[from];
  }
  void setMappedPortShift(int shift) { mappedPortShift_ = shift; }
  // Binding requests go unanswered meanwhile (a registrar away).
  void setStunSilent(bool silent) { stunSilent_ = silent; }
  // Nothing is answered meanwhile (a registrar frozen, or the path to it
  // dropping packets); what arrives is still counted.
  void setSilent(bool silent) { silent_ = silent; }

 private:
  // A binding success naming `from` (port shifted) in XOR-MAPPED-ADDRESS.
  void answerStun(const std::string& request, int replyFd, const sockaddr_in& from) {
    uint8_t answer[32] = {0x01, 0x01, 0x00, 0x0C};
    std::memcpy(answer + 4, request.data() + 4, 16);  // cookie and transaction id
    uint16_t port = static_cast<uint16_t>(ntohs(from.sin_port) + mappedPortShift_);
    uint8_t value[12] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01};
    value[6] = static_cast<uint8_t>((port >> 8) ^ 0x21);
    value[7] = static_cast<uint8_t>((port & 0xFF) ^ 0x12);
    const auto* address = reinterpret_cast<const uint8_t*>(&from.sin_addr.s_addr);
    for (int i = 0; i < 4; ++i) value[8 + i] = address[i] ^ answer[4 + i];
    std::memcpy(answer + 20, value, sizeof value);
    sendto(replyFd, answer, sizeof answer, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }
  void handle(const std::string& bytes, uint16_t from, int replyFd, const sockaddr_in* to) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (to && bytes.size() == 20 && bytes[0] == 0 && bytes[1] == 1 && bytes.compare(4, 4, "\x21\x12\xA4\x42") == 0) {
      ++stunRequests_[from];
      if (stun_ && !stunSilent_ && !silent_) answerStun(bytes, replyFd, *to);
      return;
    }
    if (bytes == "\r\n\r\n") {
      ++keepAlives_[from];
      if (pongs_ && !to) (void)!send(replyFd, "\r\n", 2, MSG_NOSIGNAL);
      return;
    }
    auto request = stack::Message::parse(bytes.data(), bytes.size());
    if (!request || request->method() != "REGISTER") {
      otherBytes_ += static_cast<int>(bytes.size());
      return;
    }
    ++registers_[from];
    if (silent_) return;
    lastContact_ = request->headerValue("Contact").value_or("");
    auto response = stack::Message::newResponse(*request, 200, "OK");
    response->addHeader("Contact", request->headerValue("Contact").value_or("") + ";expires=60");
    std::string text = response->toString();
    if (to) {
      sendto(replyFd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    } else {
      (void)!send(replyFd, text.data(), text.size(), MSG_NOSIGNAL);
    }
  }
  void run() {
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int c : connections_) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      char buffer[8192];
      if (fds[0].revents & POLLIN) {
        if (type_ == SOCK_DGRAM) {
          sockaddr_in from{};
          socklen_t length = sizeof from;
          ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
          if (got > 0) handle(std::string(buffer, static_cast<size_t>(got)), ntohs(from.sin_port), fd_, &from);
        } else {
          int c = accept(fd_, nullptr, nullptr);
          if (c >= 0) connections_.push_back(c);
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        getpeername(fds[i].fd, reinterpret_cast<sockaddr*>(&peer), &length);
        handle(std::string(buffer, static_cast<size_t>(got)), ntohs(peer.sin_port), fds[i].fd, nullptr);
      }
    }
  }

  int type_;
  bool pongs_;
  bool stun_;
  std::atomic<int> mappedPortShift_{0};
  std::atomic<bool> stunSilent_{false};
  std::atomic<bool> silent_{false};
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> connections_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<uint16_t, int> registers_;
  std::map<uint16_t, int> keepAlives_;
  std::map<uint16_t, int> stunRequests_;
  int otherBytes_ = 0;
  std::string lastContact_;
};

class RegistrationKeepAliveTest : public ::testing::Test {
 protected:
  void TearDown() override { SipStack::setValue("KeepAlivesInterval", 30); }

  // A started stack on a port the system picks (a port chosen beforehand
  // may be taken by another test meanwhile); `localPort` gets it.
  std::unique_ptr<SipStack> makeStack(stacktest::EventRecorder& recorder, uint16_t registrarPort, const char* transport,
                                      uint16_t* localPort = nullptr) {
    auto stack = std::make_unique<SipStack>(&recorder, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    stack->setProxyCSCF("127.0.0.1", registrarPort, transport, "ipv4");
    stack->setLocalIP("127.0.0.1");
    EXPECT_TRUE(stack->start());
    if (localPort) {
      *localPort = 0;
      stack->core()->exec([&] { *localPort = stack->core()->agent()->transport().localPort(); });
      EXPECT_NE(*localPort, 0);
    }
    return stack;
  }
  static bool registered(const stacktest::RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected;
  }
  static bool lost(const stacktest::RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_transport_error;
  }

  // A registration over UDP with `registrar`, up; `port` is ours.
  struct UdpRegistration {
    stacktest::EventRecorder recorder;
    uint16_t port = 0;
    std::unique_ptr<SipStack> stack;
    std::unique_ptr<RegistrationSession> session;  // goes before its stack
  };
  std::unique_ptr<UdpRegistration> registerOverUdp(ScriptedRegistrar& registrar) {
    auto r = std::make_unique<UdpRegistration>();
    r->stack = makeStack(r->recorder, registrar.port(), "udp", &r->port);
    r->session = std::make_unique<RegistrationSession>(r->stack.get());
    EXPECT_TRUE(r->session->register_());
    EXPECT_TRUE(r->recorder.waitFor(registered));
    return r;
  }
};

TEST_F(RegistrationKeepAliveTest, UdpKeepAlivesFollowTheIntervalCopiedAtCreation) {
  ScriptedRegistrar registrar(SOCK_DGRAM);
  stacktest::EventRecorder before, after;
  uint16_t portBefore = 0, portAfter = 0;
  auto stackBefore = makeStack(before, registrar.port(), "udp", &portBefore);
  auto stackAfter = makeStack(after, registrar.port(), "udp", &portAfter);
  auto early = std::make_unique<RegistrationSession>(stackBefore.get());  // made with the default 30 s
  SipStack::setValue("KeepAlivesInterval", 1);
  auto late = std::make_unique<RegistrationSession>(stackAfter.get());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(early->register_());
  ASSERT_TRUE(late->register_());
  ASSERT_TRUE(before.waitFor(registered));
  ASSERT_TRUE(after.waitFor(registered));
  // Two keep-alives arrive within a bounded wait (a loaded machine may be
  // late), and never more than one per second since the registration began.
  testsupport::waitFor([&] { return registrar.keepAlives(portAfter) >= 2; });
  int count = registrar.keepAlives(portAfter);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(count, 2);
  EXPECT_LE(count, elapsed.count() / 1000 + 1);
  EXPECT_EQ(registrar.keepAlives(portBefore), 0);
  EXPECT_EQ(registrar.registers(portAfter), 1);
  early.reset();
  late.reset();
}

// Over UDP nothing answers a CRLF, so a NAT that lost our mapping, or a
// registrar that restarted and forgot us, would go unnoticed until the
// next refresh, calls to us lost meanwhile. A registrar that answers STUN
// is asked at each keep-alive where it sees us: the same answer keeps the
// registration as it is (and the CRLFs stop); a new one is the lost flow
// (702) at that keep-alive, and so is a binding request left unanswered
// through its retransmissions (reported once until the owner registers
// again).
TEST_F(RegistrationKeepAliveTest, UdpStunKeepAlivesNoticeANewMappingAndASilence) {
  SipStack::setValue("KeepAlivesInterval", 1);
  ScriptedRegistrar registrar(SOCK_DGRAM, false, true);
  auto alice = registerOverUdp(registrar);
  ASSERT_TRUE(alice->session);
  auto& recorder = alice->recorder;
  uint16_t port = alice->port;
  ASSERT_TRUE(testsupport::waitFor([&] { return registrar.stunRequests(port) >= 2; }, std::chrono::seconds(6)));
  EXPECT_EQ(recorder.count(lost), 0u) << "the same mapping taken for a lost one";
  EXPECT_EQ(registrar.keepAlives(port), 1) << "CRLFs go on beside answered binding requests";
  EXPECT_EQ(registrar.stunRequests(port), 2) << "a binding request sent again on a link that answers";
  registrar.setMappedPortShift(1000);
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder.waitFor(lost, 4000)) << "a new mapping went unnoticed";
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  EXPECT_LE(took.count(), 2500) << "noticed after " << took.count() << " ms";
  EXPECT_EQ(registrar.registers(port), 1) << "the owner registers again, not the dialog";
  ASSERT_TRUE(alice->session->register_());  // what the owner does
  ASSERT_TRUE(testsupport::waitFor([&] { return registrar.registers(port) == 2; }));

  // Silent from now on: the next keep-alive and its retransmissions go
  // unanswered, which is the lost flow within an interval and a half.
  registrar.setStunSilent(true);
  int asked = registrar.stunRequests(port);
  since = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::waitFor([&] { return recorder.count(lost) >= 2; }, std::chrono::seconds(4)))
      << "a silent registrar went unnoticed";
  took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  EXPECT_LE(took.count(), 2200) << "noticed after " << took.count() << " ms";
  EXPECT_EQ(registrar.stunRequests(port) - asked, 3) << "the request and its two retransmissions";
  // Reported once: the owner has not registered again yet.
  ASSERT_TRUE(
      testsupport::waitFor([&] { return registrar.stunRequests(port) >= asked + 6; }, std::chrono::seconds(4)));
  EXPECT_EQ(recorder.count(lost), 2u);
  registrar.setStunSilent(false);
  alice->session.reset();
}

// A registrar that answered no binding request at first (down, or its STUN
// not up yet) is asked again after a gap that doubles, and CRLFs hold the
// mapping meanwhile; once it answers, STUN keep-alives resume and a NAT
// that loses our mapping is noticed again.
TEST_F(RegistrationKeepAliveTest, UdpStunProbesResumeOnceTheRegistrarAnswers) {
  SipStack::setValue("KeepAlivesInterval", 1);
  ScriptedRegistrar registrar(SOCK_DGRAM, false, true);
  registrar.setStunSilent(true);
  auto alice = registerOverUdp(registrar);
  ASSERT_TRUE(alice->session);
  uint16_t port = alice->port;
  ASSERT_TRUE(testsupport::waitFor([&] { return registrar.keepAlives(port) >= 4; }, std::chrono::seconds(8)));
  EXPECT_EQ(registrar.stunRequests(port), 3) << "the fourth keep-alive should skip its binding request";
  EXPECT_EQ(alice->recorder.count(lost), 0u) << "a registrar without STUN taken for a lost flow";

  registrar.setStunSilent(false);
  ASSERT_TRUE(testsupport::waitFor([&] { return registrar.stunRequests(port) >= 4; }, std::chrono::seconds(4)))
      << "the registrar was not asked again";
  int crlfs = registrar.keepAlives(port);
  ASSERT_TRUE(testsupport::waitFor([&] { return registrar.stunRequests(port) >= 5; }, std::chrono::seconds(3)))
      << "STUN keep-alives did not resume once answered";
  EXPECT_EQ(registrar.keepAlives(port), crlfs) << "CRLFs go on beside answered binding requests";
  registrar.setMappedPortShift(1000);
  EXPECT_TRUE(alice->recorder.waitFor(lost, 4000)) << "a new mapping went unnoticed";
  alice->session.reset();
}

// A registrar that goes silent altogether (frozen, or packets to it
// dropped): the keep-alive finds the flow lost, and the REGISTER the owner
// sends then gets no answer either, so the registration ends with 408
// within seconds rather than after the REGISTER's whole transaction time
// (32 s), and "Not registered" shows. Once the registrar answers again the
// next REGISTER brings the user back.
TEST_F(RegistrationKeepAliveTest, ASilentUdpRegistrarEndsTheRegistrationWithinSeconds) {
  SipStack::setValue("KeepAlivesInterval", 1);
  ScriptedRegistrar registrar(SOCK_DGRAM, false, true);
  auto alice = registerOverUdp(registrar);
  ASSERT_TRUE(alice->session);
  auto& recorder = alice->recorder;
  ASSERT_TRUE(testsupport::waitFor([&] { return registrar.stunRequests(alice->port) >= 1; }, std::chrono::seconds(3)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its answer is in

  registrar.setSilent(true);
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder.waitFor(lost, 4000)) << "a silent registrar went unnoticed";
  ASSERT_TRUE(alice->session->register_());  // what the owner does on 702
  const auto ended = [](const stacktest::RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated;
  };
  auto end = recorder.waitFor(ended, 14000);
  ASSERT_TRUE(end) << "the registration outlived a registrar that answers nothing";
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  EXPECT_LE(took.count(), 11000) << "\"Not registered\" after " << took.count() << " ms";
  EXPECT_EQ(recorder.count([](const stacktest::RecordedEvent& e) {
              return e.kind == "registration" && e.type == tsip_ao_register && e.code == 408;
            }),
            1u);

  registrar.setSilent(false);
  size_t before = recorder.count(registered);
  ASSERT_TRUE(alice->session->register_());
  EXPECT_TRUE(testsupport::waitFor([&] { return recorder.count(registered) > before; }, std::chrono::seconds(8)))
      << "not registered again once the registrar answers";
  EXPECT_EQ(recorder.count(ended), 1u) << "the late answer of the given-up REGISTER ended the new attempt";
  alice->session.reset();
}

int totalKeepAlives(ScriptedRegistrar& registrar) {
  int keepAlives = 0;
  for (uint16_t port = 1; port != 0; ++port) keepAlives += registrar.keepAlives(port);
  return keepAlives;
}

// Over TCP the connection is pinged every half interval; a registrar that
// answers keeps the registration, one that stays silent is a dead flow,
// reported as the lost connection (702) within one interval.
TEST_F(RegistrationKeepAliveTest, TcpPingsNeedAPongWithinTheInterval) {
  constexpr int kIntervalMs = 2000;
  const auto lost = [](const stacktest::RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_transport_error;
  };
  for (bool pongs : {true, false}) {
    SCOPED_TRACE(pongs ? "registrar answers pings" : "registrar stays silent");
    ScriptedRegistrar registrar(SOCK_STREAM, pongs);
    SipStack::setValue("KeepAlivesInterval", kIntervalMs / 1000);
    stacktest::EventRecorder recorder;
    auto stack = makeStack(recorder, registrar.port(), "tcp");
    auto session = std::make_unique<RegistrationSession>(stack.get());
    ASSERT_TRUE(session->register_());
    ASSERT_TRUE(recorder.waitFor(registered));
    auto since = std::chrono::steady_clock::now();
    if (pongs) {
      ASSERT_TRUE(testsupport::waitFor([&] { return totalKeepAlives(registrar) >= 4; },
                                       std::chrono::milliseconds(4 * kIntervalMs)));
      EXPECT_EQ(recorder.count(lost), 0u);
      EXPECT_EQ(registrar.otherBytes(), 0);
    } else {
      ASSERT_TRUE(recorder.waitFor(lost, 4 * kIntervalMs));
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
      EXPECT_LE(took.count(), kIntervalMs + 600) << "noticed after " << took.count() << " ms";
      EXPECT_EQ(totalKeepAlives(registrar), 1);
    }
    session.reset();
  }
}

TEST_F(RegistrationKeepAliveTest, ContactAnnouncesTheAddressOfRecordWhenSet) {
  ScriptedRegistrar registrar(SOCK_DGRAM);
  stacktest::EventRecorder recorder;
  auto stack = makeStack(recorder, registrar.port(), "udp");
  ASSERT_TRUE(stack->setAoR("198.51.100.7", 6060));
  auto session = std::make_unique<RegistrationSession>(stack.get());
  session->addCaps("+g.oma.sip-im");
  session->addCaps("language", "\"en,fr\"");
  ASSERT_TRUE(session->register_());
  ASSERT_TRUE(recorder.waitFor([](const auto& e) { return e.kind == "registration"; }));
  EXPECT_EQ(registrar.lastContact(), "<sip:alice@198.51.100.7:6060>;+g.oma.sip-im;language=\"en,fr\"");
  session.reset();
}

TEST_F(RegistrationKeepAliveTest, ALostTcpConnectionIsReportedAs702) {
  auto registrar = std::make_unique<ScriptedRegistrar>(SOCK_STREAM);
  stacktest::EventRecorder recorder;
  auto stack = makeStack(recorder, registrar->port(), "tcp");
  auto session = std::make_unique<RegistrationSession>(stack.get());
  ASSERT_TRUE(session->register_());
  ASSERT_TRUE(recorder.waitFor(registered));
  registrar.reset();  // the server goes away with its connection
  auto lost = recorder.waitFor(
      [](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_transport_error; }, 20000);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->phrase, "Transport error.");
  EXPECT_EQ(lost->session, session->getId());
  session.reset();
}

TEST_F(RegistrationKeepAliveTest, RegisterImmediatelySendsARefreshAtOnce) {
  ScriptedRegistrar registrar(SOCK_DGRAM);
  stacktest::EventRecorder recorder;
  uint16_t port = 0;
  auto stack = makeStack(recorder, registrar.port(), "udp", &port);
  auto session = std::make_unique<RegistrationSession>(stack.get());
  ASSERT_TRUE(session->register_());
  ASSERT_TRUE(recorder.waitFor(registered));
  ActionConfig config;
  config.addHeader("registerimmediately", "1");
  ASSERT_TRUE(session->config(&config));
  EXPECT_TRUE(testsupport::waitFor([&] { return registrar.registers(port) >= 2; }));
  EXPECT_EQ(registrar.registers(port), 2);
  // The refresh answer is reported (the first answer's event is already
  // there, so wait for the second); the dialog stays connected (one 901).
  auto answers = [&] {
    return recorder.count([](const auto& e) { return e.kind == "registration" && e.type == tsip_ao_register; });
  };
  ASSERT_TRUE(testsupport::waitFor([&] { return answers() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more arrives
  EXPECT_EQ(answers(), 2u);
  EXPECT_EQ(recorder.count(registered), 1u);
  // The interval it set (1 s) now drives the keep-alives.
  EXPECT_TRUE(testsupport::waitFor([&] { return registrar.keepAlives(port) >= 1; }));
  session.reset();
}

}  // namespace
