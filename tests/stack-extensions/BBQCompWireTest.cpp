// BBQComp on the wire: what a SIGBBQ session sends over UDP and TCP, and a
// UAS on our stack answering compressed requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "stack-extensions/BBQComp.h"
#include "stack-extensions/BBQCompHook.h"
#include "stack-extensions/Extensions.h"
#include "stack/sip/SipAgent.h"
#include "stack/sip/StackLog.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/WaitFor.h"

namespace {

using stack::AgentConfig;
using stack::Endpoint;
using stack::Message;
using stack::SipAgent;
using stack::TransportKind;

// A plain loopback socket standing in for a capture.
class RawSocket {
 public:
  // The port comes from the bind, so tests never compete for a fixed one. A stream socket listens
  // at once, letting a client connect before receive() gets round to accepting.
  explicit RawSocket(int type) : type_(type) {
    fd_ = testsupport::bindLoopback(type, &port_);
    if (type == SOCK_STREAM) listen(fd_, 4);
    // With the timeout, a message that never comes gives an empty string after five seconds
    // instead of hanging the test.
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawSocket() {
    if (conn_ >= 0) close(conn_);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  // The next datagram, or what arrives first on an accepted connection.
  std::string receive() {
    // Larger than the biggest UDP payload, so no datagram is cut short.
    char buffer[70000];
    ssize_t got;
    if (type_ == SOCK_DGRAM) {
      got = recv(fd_, buffer, sizeof buffer, 0);
    } else {
      // The first connection is accepted once and kept, so later calls go on reading from it.
      if (conn_ < 0) conn_ = accept(fd_, nullptr, nullptr);
      if (conn_ < 0) return {};
      timeval tv{5, 0};
      setsockopt(conn_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      got = recv(conn_, buffer, sizeof buffer, 0);
    }
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  // Sends from the bound socket, so an answer to the sender's address arrives at port() and
  // receive() can pick it up.
  void sendTo(const std::string& bytes, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }

 private:
  int type_;
  int fd_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
};

// An empty result stands for a frame that could not be inflated.
std::string inflate(const std::string& frame) {
  char out[kBBQCompMaxSize];
  int length = tsip_bbqcomp_decompress(frame.data(), frame.size(), out, sizeof out);
  return length > 0 ? std::string(out, static_cast<size_t>(length)) : std::string();
}

class BBQCompWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tsip_extensions_install();
    stack::setDebugLevel(4);
    // Agents may log from their own threads while a test reads the text, so log_ is touched only
    // under logMutex_.
    stack::setDebugCallback([this](stack::LogKind, const std::string& text) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_ += text;
    });
  }
  // Agents stop first, while the hooks they point to and the log callback still exist. The
  // callback captures this fixture and must be gone before the fixture is. The members are then
  // destroyed in reverse order, hooks_ ahead of agents_, which is another reason to stop the
  // agents here.
  void TearDown() override {
    for (auto& agent : agents_) agent->stop();
    stack::setDebugCallback(nullptr);
    stack::setDebugLevel(3);
  }
  // The reference stays good when further agents are added, because the vector holds pointers. The
  // hook is set before start(), so no traffic passes without it, and hooks_.back() belongs to the
  // agent made last.
  SipAgent& agent(const std::string& compartment) {
    AgentConfig config;
    config.compartment = compartment;
    agents_.push_back(std::make_unique<SipAgent>(config));
    hooks_.push_back(std::make_unique<BBQCompHook>());
    agents_.back()->setHook(hooks_.back().get());
    EXPECT_TRUE(agents_.back()->start());
    return *agents_.back();
  }
  void sendRegister(SipAgent& from, const Endpoint& dest, const std::string& body = {}) {
    // The request is built and sent inside the agent's runSync(). The lambda captures by reference
    // and so relies on having run before the call returns.
    from.runSync([&] {
      std::string uri = "sip:127.0.0.1:" + std::to_string(dest.port);
      auto request = from.newRequest("REGISTER", uri, "<sip:0123@127.0.0.1>", "<sip:0123@127.0.0.1>");
      request->addHeader("Contact", from.contactUri("0123", dest.kind));
      if (!body.empty()) request->setBody(body, "application/octet-stream");
      from.sendRequest(std::move(request), dest, nullptr);
    });
  }
  std::string log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }

  std::vector<std::unique_ptr<SipAgent>> agents_;
  std::vector<std::unique_ptr<BBQCompHook>> hooks_;
  std::mutex logMutex_;
  std::string log_;
};

TEST_F(BBQCompWireTest, RegisterOverUdpLeavesCompressed) {
  for (const char* compartment : {"SIGBBQ", "sigbbq"}) {
    RawSocket capture(SOCK_DGRAM);
    SipAgent& ua = agent(compartment);
    sendRegister(ua, {"127.0.0.1", capture.port(), TransportKind::kUdp});
    std::string datagram = capture.receive();
    ASSERT_GE(datagram.size(), 8u) << compartment;
    EXPECT_EQ(datagram.substr(0, 8), std::string("\x8D\x00\x00\x00"
                                                 "BZh9",
                                                 8))
        << compartment;
    std::string text = inflate(datagram);
    auto message = Message::parse(text.data(), text.size());
    ASSERT_TRUE(message) << text;
    // The Via parameter is written in capitals even when the agent was configured with "sigbbq".
    EXPECT_EQ(message->headerParamValue("Via", "comp"), "SIGBBQ");
    std::string contact = message->headerValue("Contact").value_or("");
    EXPECT_NE(contact.find(";SIGBBQ>"), std::string::npos) << contact;
    // The size in the log is that of the readable message, not of the smaller datagram that left.
    EXPECT_NE(log().find("*INFO: sip send msg(" + std::to_string(text.size()) + "):\nREGISTER "), std::string::npos);
  }
}

TEST_F(BBQCompWireTest, RegisterOverTcpStaysPlain) {
  RawSocket capture(SOCK_STREAM);
  SipAgent& ua = agent("SIGBBQ");
  sendRegister(ua, {"127.0.0.1", capture.port(), TransportKind::kTcp});
  std::string text = capture.receive();
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  ASSERT_EQ(text.rfind("REGISTER sip:", 0), 0u) << text;
  EXPECT_EQ(text.find("comp="), std::string::npos) << text;
  EXPECT_EQ(text.find("SIGBBQ"), std::string::npos) << text;
}

TEST_F(BBQCompWireTest, AMessageThatDoesNotShrinkEnoughGoesPlain) {
  RawSocket capture(SOCK_DGRAM);
  SipAgent& ua = agent("SIGBBQ");
  std::mt19937 random(7);
  std::string noise(12000, '\0');
  // One of 90 characters from '!' to 'z' carries about 6.5 bits, so 12000 of them need some 9740
  // bytes before the headers and bzip2's own tables are added. That is too much for a 10000-byte
  // frame, and the message must go out as it is.
  for (char& c : noise) c = static_cast<char>('!' + random() % 90);
  sendRegister(ua, {"127.0.0.1", capture.port(), TransportKind::kUdp}, noise);
  std::string datagram = capture.receive();
  EXPECT_EQ(datagram.rfind("REGISTER sip:", 0), 0u) << datagram.substr(0, 16);
}

TEST_F(BBQCompWireTest, OurUasAnswersCompressedRequests) {
  SipAgent& uas = agent("SIGBBQ");
  uas.setRequestHandler(
      [&uas](int id, const Message& request, const stack::Source&) { uas.reply(id, request, 200, "OK"); });
  SipAgent& uac = agent("SIGBBQ");
  std::mutex mutex;
  std::condition_variable done;
  // Zero means no answer yet. The response callback sets it under the mutex, and the predicate in
  // wait_for also covers an answer that came before the wait began. After five seconds without one
  // it is still 0 and the check fails.
  int status = 0;
  uac.runSync([&] {
    std::string uri = "sip:127.0.0.1:" + std::to_string(uas.transport().localPort());
    auto request = uac.newRequest("OPTIONS", uri, "<sip:0123@127.0.0.1>", "<" + uri + ">");
    uac.sendRequest(std::move(request), {"127.0.0.1", uas.transport().localPort(), TransportKind::kUdp},
                    [&](int code, const Message*) {
                      std::lock_guard<std::mutex> lock(mutex);
                      status = code;
                      done.notify_all();
                    });
  });
  std::unique_lock<std::mutex> lock(mutex);
  done.wait_for(lock, std::chrono::seconds(5), [&] { return status != 0; });
  EXPECT_EQ(status, 200);
  // Both directions went compressed and were logged after inflation.
  EXPECT_NE(log().find("*INFO: dgram received msg("), std::string::npos);
  // The request and status lines can be read in the log only if it was written from the inflated
  // text.
  EXPECT_NE(log().find("):\nOPTIONS sip:"), std::string::npos);
  EXPECT_NE(log().find("):\nSIP/2.0 200 OK"), std::string::npos);
}

TEST_F(BBQCompWireTest, ReceivedDatagramsByFirstByte) {
  SipAgent& uas = agent("");
  std::atomic<int> requests{0};
  uas.setRequestHandler([&](int id, const Message& request, const stack::Source&) {
    ++requests;
    uas.reply(id, request, 200, "OK");
  });
  RawSocket peer(SOCK_DGRAM);
  // The Via header names the peer's own port, so the reply comes back to the socket that sent the
  // request.
  std::string options = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
                        ";branch=z9hG4bKraw1\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:127.0.0.1>\r\n"
                        "Call-ID: raw1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  char frame[kBBQCompMaxSize];
  int length = tsip_bbqcomp_compress(options.data(), options.size(), frame, sizeof frame);
  ASSERT_GT(length, 0);

  // 0xAD has every bit of 0x8D: a BBQComp frame, inflated and answered.
  std::string ad(frame, static_cast<size_t>(length));
  ad[0] = static_cast<char>(0xAD);
  peer.sendTo(ad, uas.transport().localPort());
  // Receiving the answer proves that the handler has run, so the count can be checked without
  // another wait.
  EXPECT_EQ(peer.receive().rfind("SIP/2.0 200 OK", 0), 0u);
  EXPECT_EQ(requests.load(), 1);

  // 0x8C is not: the bytes go to the parser as they are, which refuses them.
  std::string c8(frame, static_cast<size_t>(length));
  c8[0] = static_cast<char>(0x8C);
  peer.sendTo(c8, uas.transport().localPort());

  // A frame that inflates past 10000 bytes is dropped with an error.
  std::string huge = options + std::string(12000, ' ');
  std::vector<char> bigFrame(20000);
  int bigLength = tsip_bbqcomp_compress(huge.data(), huge.size(), bigFrame.data(), bigFrame.size());
  ASSERT_GT(bigLength, 0);
  peer.sendTo(std::string(bigFrame.data(), static_cast<size_t>(bigLength)), uas.transport().localPort());
  uas.runSync([] {});
  // Nothing is sent back for a dropped frame, so the log is the only sign that it was handled.
  testsupport::waitFor([this] { return log().find("BBQComp decompression has failed") != std::string::npos; },
                       std::chrono::seconds(1));
  uas.runSync([] {});
  // Still one: neither the 0x8C datagram nor the oversized frame reached the request handler.
  EXPECT_EQ(requests.load(), 1);
  std::string text = log();
  EXPECT_NE(text.find("***ERROR: function: "), std::string::npos);
  EXPECT_NE(text.find("BBQComp decompression has failed"), std::string::npos);
  EXPECT_NE(text.find("**WARN: function: "), std::string::npos);  // the 0x8C datagram
}

TEST_F(BBQCompWireTest, AFailedStreamIsReported) {
  SipAgent& ua = agent("");
  std::atomic<int> reports{0};
  // This is the hook of the agent created just above; making another agent in between would attach
  // the reporter to the wrong one.
  hooks_.back()->setStreamErrorReporter([&](const stack::Source&) { ++reports; });
  // Held by pointer so that the test can destroy it halfway, closing both the connection and the
  // listening socket.
  auto listener = std::make_unique<RawSocket>(SOCK_STREAM);
  sendRegister(ua, {"127.0.0.1", listener->port(), TransportKind::kTcp});
  // Accepts the connection and reads from it; without this the reset below would have no accepted
  // connection to close.
  listener->receive();
  listener.reset();  // the server side goes away
  testsupport::waitFor([&] { return reports.load() != 0; }, std::chrono::seconds(2));
  // The wait ends at the first report, or after two seconds with none, in which case the count is
  // 0 and the test fails.
  EXPECT_EQ(reports.load(), 1);
}

}  // namespace
