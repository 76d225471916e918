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
#include "stack/sip/Message.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/media-tcp/TcpPeers.h"
#include "tests/support/WaitFor.h"
#include "tools/media-proxy/MediaProxy.h"

namespace {

using namespace std::chrono_literals;
using namespace tcptest;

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
    return recorder_.waitFor(
        [=](const stacktest::RecordedEvent& e) { return e.kind == "invite" && e.type == type && e.code == code; });
  }
  // Packets the call has received so far.
  uint32_t received(MediaSessionMgr* mgr) { return mgr->audioSession()->rtpStats().packetsReceived; }
  bool flowing(MediaSessionMgr* mgr) {
    uint32_t before = received(mgr);
    return testsupport::waitFor([&] { return received(mgr) >= before + 10; }, std::chrono::milliseconds(8000));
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
  ASSERT_TRUE(recorder_.waitFor(
      [](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));
  auto offers = peer_->offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_NE(offers[0].find(" tcp/proxy "), std::string::npos) << offers[0];
  EXPECT_EQ(count(offers[0], "a=kdcand:"), 1u);
  EXPECT_NE(offers[0].find("a=kdcand:H 1 UDP 2130706430 127.0.0.1"), std::string::npos);

  // The proxy got our setup message, and our audio comes back through it.
  ASSERT_TRUE(testsupport::waitFor([&] { return proxy_.setups().size() == 1; }, std::chrono::milliseconds(8000)));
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
  EXPECT_EQ(recorder_.count([](const auto& e) {
    return e.kind == "invite" && e.type == tsip_m_transport && e.code == tsip_event_code_dialog_transport_error;
  }),
            0u);
  ASSERT_TRUE(call.hangup());
}

TEST_F(TcpCallTest, ProxyGoingAwayIsATransportErrorAndTheCallGoesOnOverUdp) {
  CallSession call(stack_.get());
  ASSERT_TRUE(call.callAudio(peer_->uri().c_str()));
  ASSERT_TRUE(recorder_.waitFor(
      [](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));
  MediaSessionMgr* mgr = call.getMediaMgr();
  ASSERT_NE(mgr, nullptr);
  ASSERT_TRUE(flowing(mgr));
  proxy_.stop();
  auto error = invite(tsip_m_transport, tsip_event_code_dialog_transport_error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->phrase, "Transport Error");
  // What the call screens do on that event: switch to the other transport.
  ASSERT_TRUE(call.setMediaProtocol(false, false));
  ASSERT_TRUE(invite(tsip_m_transport, 954));
  ASSERT_TRUE(flowing(mgr));
  EXPECT_EQ(mgr->sessionGetInt32(1, "tcp"), 0);
  EXPECT_EQ(
      recorder_.count([](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated; }),
      0u);
  ASSERT_TRUE(call.hangup());
}

TEST_F(TcpCallTest, SwitchOnACallThatIsNotConnectedIsRefused) {
  CallSession call(stack_.get());
  EXPECT_FALSE(call.setMediaProtocol(true, true));
}

}  // namespace
