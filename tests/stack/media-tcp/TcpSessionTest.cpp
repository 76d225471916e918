// Media sessions over TCP: two media session managers whose offer and
// answer name the media proxy (as the operator's servers rewrite them),
// their audio relayed by the proxy, and the transport errors a session
// reports when the proxy is unreachable or goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "stack/media/MediaDefaults.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "tests/support/WaitFor.h"
#include "tools/media-proxy/MediaProxy.h"

namespace media {
namespace {

using namespace std::chrono_literals;

using testsupport::waitFor;

// The proxy's address in place of the party's own.
std::string viaProxy(SdpMessage sdp, uint16_t port) {
  for (auto& m : sdp.media) m.port = port;
  return sdp.toString();
}

struct Side {
  std::unique_ptr<MediaSessionMgr> mgr;
  AudioSession* audio = nullptr;
  std::shared_ptr<test::SineSource> source;
  std::shared_ptr<platform::audio::MemorySink> sink;
  std::atomic<int> transportErrors{0};
};

class TcpSession : public ::testing::Test {
 protected:
  void SetUp() override {
    codec_registry::clear();
    codec_registry::add(&codecs::pcmu());
    jitter_registry::add(&speexdsp::speakup());
    denoiser_registry::set(nullptr);
    MediaSessionMgr::defaultsSetAudioTcpEnabled(true);
    proxy = std::make_unique<tools::MediaProxy>(tools::MediaProxy::Options{});
    std::string error;
    ASSERT_TRUE(proxy->start(&error)) << error;
  }
  void TearDown() override { MediaSessionMgr::defaultsSetAudioTcpEnabled(false); }

  // Offer from a, answer from b, both through the proxy; false on failure.
  bool connect() {
    for (Side* s : {&a, &b}) s->mgr = std::make_unique<MediaSessionMgr>("127.0.0.1", 1);
    auto offer = a.mgr->getLocalSdp();
    if (!offer || b.mgr->setRemoteSdp(viaProxy(*offer, proxy->port())) != 0) return false;
    auto answer = b.mgr->getLocalSdp();
    if (!answer || a.mgr->setRemoteSdp(viaProxy(*answer, proxy->port())) != 0) return false;
    for (Side* s : {&a, &b}) {
      s->audio = s->mgr->audioSession();
      s->audio->setClocked(false);
      s->source = std::make_shared<test::SineSource>(s == &a ? 1000 : 500, 8000);
      s->sink = std::make_shared<platform::audio::MemorySink>(8000);
      s->audio->setProducer(s->source);
      s->audio->setConsumer(s->sink);
      s->audio->setResponseCallback([s](MediaSession*, const char* name, const char*, int) {
        if (std::string(name) == "transport_error") s->transportErrors++;
        return 0;
      });
      s->mgr->tcpCallId = "call-42";
    }
    a.mgr->tcpFrom = b.mgr->tcpTo = "1001";
    a.mgr->tcpTo = b.mgr->tcpFrom = "1002";
    return a.mgr->start() == 0 && b.mgr->start() == 0;
  }

  // Both send a frame, wait for each other's, play; `frames` times.
  bool run(int frames) {
    for (int i = 0; i < frames; ++i) {
      uint32_t wantA = b.audio->rtpStats().packetsReceived + 1, wantB = a.audio->rtpStats().packetsReceived + 1;
      a.audio->sendFrame();
      b.audio->sendFrame();
      if (!waitFor([&] {
            return b.audio->rtpStats().packetsReceived >= wantA && a.audio->rtpStats().packetsReceived >= wantB;
          }))
        return false;
      a.audio->playFrame();
      b.audio->playFrame();
    }
    return true;
  }

  std::unique_ptr<tools::MediaProxy> proxy;
  Side a, b;
};

TEST_F(TcpSession, AudioFlowsThroughTheProxyBothWays) {
  ASSERT_TRUE(connect());
  EXPECT_EQ(a.mgr->getLocalSdp()->media[0].protocol, "tcp/proxy");
  EXPECT_EQ(a.mgr->sessionGetInt32(1, "tcp"), 1);
  EXPECT_EQ(b.mgr->sessionGetInt32(1, "tcp"), 1);
  EXPECT_FALSE(a.audio->rtp().rtcpEnabled());
  ASSERT_TRUE(waitFor([&] { return proxy->setups().size() == 2; }));
  // Wait until the proxy has paired the legs: frames sent before are lost.
  ASSERT_TRUE(waitFor([&] {
    a.audio->sendFrame();
    b.audio->sendFrame();
    return a.audio->rtpStats().packetsReceived > 0 && b.audio->rtpStats().packetsReceived > 0;
  }));
  ASSERT_TRUE(run(100));
  auto pcmB = b.sink->samples(), pcmA = a.sink->samples();
  std::vector<int16_t> tailB(pcmB.end() - 4000, pcmB.end()), tailA(pcmA.end() - 4000, pcmA.end());
  EXPECT_EQ(test::peakFrequency(tailB, 8000), 1000);
  EXPECT_EQ(test::peakFrequency(tailA, 8000), 500);
  EXPECT_LT(a.mgr->sessionGetInt32(1, "last_receive_time_duration"), 1000);
  EXPECT_GT(proxy->framesRelayed(), 200u);
  EXPECT_EQ(a.transportErrors.load() + b.transportErrors.load(), 0);
}

TEST_F(TcpSession, RunningCallMovesToUdpAndBackByOfferAndAnswer) {
  ASSERT_TRUE(connect());
  ASSERT_TRUE(waitFor([&] {
    a.audio->sendFrame();
    b.audio->sendFrame();
    return a.audio->rtpStats().packetsReceived > 0 && b.audio->rtpStats().packetsReceived > 0;
  }));
  // a asks for UDP: its next offer is rebuilt over a fresh UDP session; b
  // follows the offer, a the answer, and both restart on their own.
  auto renegotiate = [&] {
    a.mgr->markChanged();
    auto offer = a.mgr->getLocalSdp();
    ASSERT_TRUE(offer);
    ASSERT_EQ(b.mgr->setRemoteSdp(*offer), 0);
    auto answer = b.mgr->getLocalSdp();
    ASSERT_TRUE(answer);
    ASSERT_EQ(a.mgr->setRemoteSdp(*answer), 0);
  };
  ASSERT_TRUE(a.mgr->sessionSetInt32(1, "tcp", 0));
  renegotiate();
  EXPECT_EQ(a.mgr->getLocalSdp()->media[0].protocol, "RTP/AVP");
  EXPECT_EQ(b.mgr->getLocalSdp()->media[0].protocol, "RTP/AVP");
  EXPECT_EQ(a.mgr->sessionGetInt32(1, "tcp"), 0);
  EXPECT_EQ(b.mgr->sessionGetInt32(1, "tcp"), 0);
  EXPECT_TRUE(a.audio->started() && b.audio->started());
  EXPECT_TRUE(a.audio->rtp().rtcpEnabled());
  // Frames sent over TCP before the switch may still be on their way
  // through the proxy: count from when it has gone quiet.
  uint64_t relayed = proxy->framesRelayed();
  auto quietSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor(
      [&] {
        uint64_t now = proxy->framesRelayed();
        if (now != relayed) {
          relayed = now;
          quietSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quietSince > 500ms;
      },
      20000ms));
  ASSERT_TRUE(run(50));
  EXPECT_EQ(proxy->framesRelayed(), relayed);  // straight between the two now
  EXPECT_EQ(a.transportErrors.load() + b.transportErrors.load(), 0);

  // And back to TCP through the proxy: b learns it from the offer.
  ASSERT_TRUE(a.mgr->sessionSetInt32(1, "tcp", 1));
  a.mgr->markChanged();
  auto offer = a.mgr->getLocalSdp();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->media[0].protocol, "tcp/proxy");
  ASSERT_EQ(b.mgr->setRemoteSdp(viaProxy(*offer, proxy->port())), 0);
  auto answer = b.mgr->getLocalSdp();
  EXPECT_EQ(answer->media[0].protocol, "tcp/proxy");
  ASSERT_EQ(a.mgr->setRemoteSdp(viaProxy(*answer, proxy->port())), 0);
  EXPECT_EQ(b.mgr->sessionGetInt32(1, "tcp"), 1);
  ASSERT_TRUE(waitFor([&] {
    a.audio->sendFrame();
    b.audio->sendFrame();
    return proxy->framesRelayed() > relayed + 10;
  }));
}

TEST_F(TcpSession, LocalSdpCarriesKdcandAndTheRemoteOneOverridesTheAddress) {
  MediaSessionMgr::defaultsSetAudioTcpEnabled(false);
  MediaSessionMgr m("127.0.0.1", 1);
  auto offer = m.getLocalSdp();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->media[0].attributes("kdcand"), std::vector<std::string>{"H 1 UDP 2130706430 127.0.0.1"});
  // The answer names an unreachable c= address, tcp/proxy and the proxy's
  // address in "kdcand".
  SdpMessage answer = *offer;
  answer.session[3].value = "IN IP4 192.0.2.1";
  answer.media[0].protocol = "tcp/proxy";
  answer.media[0].removeAttributes("kdcand");
  answer.media[0].addAttribute("kdcand", "H 1 UDP 8888706430 127.0.0.1");
  answer.media[0].port = proxy->port();
  ASSERT_EQ(m.setRemoteSdp(answer), 0);
  EXPECT_EQ(m.sessionGetInt32(1, "tcp"), 1);
  EXPECT_EQ(m.audioSession()->rtp().remoteIp(), "127.0.0.1");
  EXPECT_EQ(m.getLocalSdp()->media[0].protocol, "tcp/proxy");  // rebuilt over TCP
  m.tcpCallId = "c";
  m.tcpFrom = "a";
  m.tcpTo = "b";
  m.audioSession()->setClocked(false);
  ASSERT_EQ(m.start(), 0);
  EXPECT_TRUE(waitFor([&] { return proxy->setups().size() == 1; }));
  // A later SDP without the override goes back to its c= address.
  answer.media[0].removeAttributes("kdcand");
  ASSERT_EQ(m.setRemoteSdp(answer), 0);
  EXPECT_EQ(m.audioSession()->rtp().remoteIp(), "192.0.2.1");
}

TEST_F(TcpSession, ProxyGoingAwayIsATransportErrorOfEachSession) {
  ASSERT_TRUE(connect());
  ASSERT_TRUE(waitFor([&] { return proxy->legs() == 2; }));
  proxy->stop();
  EXPECT_TRUE(waitFor([&] { return a.transportErrors.load() == 1 && b.transportErrors.load() == 1; }));
  EXPECT_EQ(a.audio->sendFrame(), 0);
  EXPECT_TRUE(a.audio->started());
}

TEST_F(TcpSession, UnreachableProxyIsReportedAndTheSessionStillStarts) {
  uint16_t port = proxy->port();
  proxy->stop();
  Side s;
  s.mgr = std::make_unique<MediaSessionMgr>("127.0.0.1", 1);
  auto offer = s.mgr->getLocalSdp();
  ASSERT_TRUE(offer);
  SdpMessage answer = *offer;  // a peer answering with the (dead) proxy
  ASSERT_EQ(s.mgr->setRemoteSdp(viaProxy(answer, port)), 0);
  s.mgr->audioSession()->setClocked(false);
  s.mgr->audioSession()->setResponseCallback([&](MediaSession*, const char* name, const char*, int) {
    if (std::string(name) == "transport_error") s.transportErrors++;
    return 0;
  });
  s.mgr->tcpCallId = "c";
  s.mgr->tcpFrom = "a";
  s.mgr->tcpTo = "b";
  EXPECT_EQ(s.mgr->start(), 0);
  EXPECT_EQ(s.transportErrors.load(), 1);
  EXPECT_TRUE(s.mgr->audioSession()->started());
}

}  // namespace
}  // namespace media
