// A call of our stack with media over TCP: a scripted peer on loopback
// answers the "tcp/proxy" offer with the media proxy's address (the proxy
// echoes the call's audio back), and later answers the switch back to UDP
// with a UDP echo. The call moves between the two with setMediaProtocol,
// and survives the proxy going away.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/SipMessage.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/support/LoopbackSocket.h"
#include "tools/media-proxy/MediaProxy.h"

namespace {

using namespace std::chrono_literals;

template <typename F>
bool waitUntil(F condition, std::chrono::milliseconds limit = 8000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Sends every datagram back where it came from, counting them.
class UdpEcho {
 public:
  UdpEcho() {
    fd_ = testsupport::bindLoopback(SOCK_DGRAM, &port_);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpEcho() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  uint64_t echoed() const { return echoed_; }

 private:
  void run() {
    uint8_t buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_storage from;
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;  // the pinhole byte
      ::sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
      echoed_++;
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> echoed_{0};
  std::thread thread_;
};

// A user agent that answers every INVITE with 200 and the SDP `answer`
// gives for the offer, and every other request with 200.
class ScriptedPeer {
 public:
  using Answer = std::function<std::string(const std::string& offer)>;
  explicit ScriptedPeer(Answer answer) : answer_(std::move(answer)) {
    fd_ = testsupport::bindLoopback(SOCK_DGRAM, &port_);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string uri() const { return "sip:peer@127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> offers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offers_;
  }

 private:
  void run() {
    char buf[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_storage from;
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      auto request = stack::SipMessage::parse(buf, static_cast<size_t>(n));
      if (!request || !request->isRequest() || request->method() == "ACK") continue;
      auto response = stack::SipMessage::newResponse(*request, 200, "OK");
      std::string to = request->headerValue("To").value_or("");
      if (to.find(";tag=") == std::string::npos) {
        response->removeHeaders("To");
        response->addHeader("To", to + ";tag=scripted");
      }
      if (request->method() == "INVITE") {
        std::string cseq = request->headerValue("CSeq").value_or("");
        std::string body;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto known = answered_.find(cseq);
          if (known == answered_.end()) {
            offers_.push_back(request->body());
            known = answered_.emplace(cseq, answer_(request->body())).first;
          }
          body = known->second;  // a retransmission gets the same answer
        }
        response->addHeader("Contact", "<" + uri() + ">");
        response->setBody(body, "application/sdp");
      }
      std::string text = response->toString();
      ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Answer answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> offers_;
  std::map<std::string, std::string> answered_;
};

std::string answerSdp(const char* protocol, uint16_t port, bool kdcand) {
  std::string sdp =
      "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio " + std::to_string(port) + " " + protocol + " 0 101\r\n"
      "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
  if (kdcand) sdp += "a=kdcand:H 1 UDP 8888706430 127.0.0.1\r\n";
  return sdp;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TcpCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proxy_.start());
    stack_ = std::make_unique<SipStack>(&recorder_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    stack_->setLocalIP("127.0.0.1");
    ASSERT_TRUE(stack_->start());
    // What the call session does when "MEDIA_AUDIO_TRANSPORT_TCP_2" is set.
    MediaSessionMgr::defaultsSetAudioTcpEnabled(true);
    // Started last: its thread reads what the proxy and the stack set up.
    peer_ = std::make_unique<ScriptedPeer>([this](const std::string& offer) { return answer(offer); });
  }
  void TearDown() override {
    MediaSessionMgr::defaultsSetAudioTcpEnabled(false);
    recorder_.clearTaken();
    stack_.reset();
    peer_.reset();
  }
  std::optional<stacktest::RecordedEvent> invite(int type, int code) {
    return recorder_.waitFor([=](const stacktest::RecordedEvent& e) {
      return e.kind == "invite" && e.type == type && e.code == code;
    });
  }
  // Packets the call has received so far.
  uint32_t received(MediaSessionMgr* mgr) { return mgr->audioSession()->rtpStats().packetsReceived; }
  bool flowing(MediaSessionMgr* mgr) {
    uint32_t before = received(mgr);
    return waitUntil([&] { return received(mgr) >= before + 10; });
  }
  // The peer's answers: the proxy for "tcp/proxy" offers, the UDP echo else.
  std::string answer(const std::string& offer) {
    if (offer.find(" tcp/proxy ") != std::string::npos) return answerSdp("tcp/proxy", proxy_.port(), true);
    return answerSdp("RTP/AVP", echo_.port(), false);
  }

  tools::MediaProxy proxy_{{"127.0.0.1", 0, true}};
  UdpEcho echo_;
  std::unique_ptr<ScriptedPeer> peer_;
  stacktest::EventRecorder recorder_;
  std::unique_ptr<SipStack> stack_;
};

TEST_F(TcpCallTest, AudioGoesThroughTheProxyThenMovesToUdp) {
  CallSession call(stack_.get());
  ASSERT_TRUE(call.callAudio(peer_->uri().c_str()));
  ASSERT_TRUE(recorder_.waitFor([](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));
  auto offers = peer_->offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_NE(offers[0].find(" tcp/proxy "), std::string::npos) << offers[0];
  EXPECT_EQ(count(offers[0], "a=kdcand:"), 1u);
  EXPECT_NE(offers[0].find("a=kdcand:H 1 UDP 2130706430 127.0.0.1"), std::string::npos);

  // The proxy got our setup message, and our audio comes back through it.
  ASSERT_TRUE(waitUntil([&] { return proxy_.setups().size() == 1; }));
  auto setup = proxy_.setups()[0];
  EXPECT_EQ(setup.from, "alice");
  EXPECT_EQ(setup.to, "peer");
  EXPECT_EQ(setup.media, "audio");
  EXPECT_FALSE(setup.callId.empty());
  MediaSessionMgr* mgr = call.getMediaMgr();
  ASSERT_NE(mgr, nullptr);
  ASSERT_TRUE(flowing(mgr));
  EXPECT_EQ(mgr->sessionGetInt32(1, "tcp"), 1);
  EXPECT_GE(proxy_.framesRelayed(), 10u);

  // Back to UDP: updating, then updated once the answer is applied.
  ASSERT_TRUE(call.setMediaProtocol(false, false));
  auto updating = invite(tsip_m_updating, 802);
  ASSERT_TRUE(updating);
  EXPECT_EQ(updating->phrase, "Updating media type");
  EXPECT_NE(updating->body.find(" RTP/AVP "), std::string::npos) << updating->body;
  ASSERT_TRUE(invite(tsip_m_transport, 954));
  EXPECT_EQ(mgr->sessionGetInt32(1, "tcp"), 0);
  uint64_t echoed = echo_.echoed();
  ASSERT_TRUE(flowing(mgr));
  EXPECT_GT(echo_.echoed(), echoed);
  EXPECT_EQ(peer_->offers().size(), 2u);
  EXPECT_EQ(recorder_.count([](const auto& e) { return e.kind == "invite" && e.type == tsip_m_transport && e.code == 702; }), 0u);
  ASSERT_TRUE(call.hangup());
}

TEST_F(TcpCallTest, ProxyGoingAwayIsATransportErrorAndTheCallGoesOnOverUdp) {
  CallSession call(stack_.get());
  ASSERT_TRUE(call.callAudio(peer_->uri().c_str()));
  ASSERT_TRUE(recorder_.waitFor([](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));
  MediaSessionMgr* mgr = call.getMediaMgr();
  ASSERT_NE(mgr, nullptr);
  ASSERT_TRUE(flowing(mgr));
  proxy_.stop();
  auto error = invite(tsip_m_transport, 702);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->phrase, "Transport Error");
  // What the call screens do on that event: switch to the other transport.
  ASSERT_TRUE(call.setMediaProtocol(false, false));
  ASSERT_TRUE(invite(tsip_m_transport, 954));
  ASSERT_TRUE(flowing(mgr));
  EXPECT_EQ(mgr->sessionGetInt32(1, "tcp"), 0);
  EXPECT_EQ(recorder_.count([](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated; }), 0u);
  ASSERT_TRUE(call.hangup());
}

TEST_F(TcpCallTest, SwitchOnACallThatIsNotConnectedIsRefused) {
  CallSession call(stack_.get());
  EXPECT_FALSE(call.setMediaProtocol(true, true));
}

}  // namespace
