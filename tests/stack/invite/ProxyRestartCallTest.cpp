// A call through a record-routing kamailio that restarts while the call is
// up (killed, and back on the same port with nothing remembered): the
// dialog's requests are routed by their Route headers alone, so our
// re-INVITE and either side's BYE must still reach the other end through
// the new proxy. Over TCP our connection to the proxy died with it: the
// next request opens another, and a request from the far end reaches us on
// one the proxy opens (the far end's BYE before we sent anything through
// the new proxy).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "stack/binding/CallSession.h"
#include "stack/binding/InviteDialog.h"
#include "stack/binding/SipStack.h"
#include "stack/media/CallAudio.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/invite/AliceAtProxy.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::BaresipPeer;
using stacktest::KamailioOptions;
using stacktest::KamailioPeer;
using stacktest::RecordedEvent;

struct Restart {
  const char* alice;  // our transport to the proxy
  bool bobHangsUp;
  bool holdFirst = true;  // our re-INVITE crosses the new proxy before the BYE
};

void PrintTo(const Restart& r, std::ostream* out) {
  *out << r.alice << (r.bobHangsUp ? ", bob hangs up" : ", we hang up") << (r.holdFirst ? "" : " at once");
}

class ProxyRestartCallTest : public ::testing::TestWithParam<Restart> {
 protected:
  void SetUp() override {
    if (!BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    char dir[] = "/tmp/itulvex-proxy-restart-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    bobDir_ = dir;  // outlives the first kamailio, whose folder goes with it
    options_.recordRoute = true;
    std::string error;
    kamailio_ = KamailioPeer::start(options_, &error);
    ASSERT_TRUE(kamailio_) << error;
    options_.port = kamailio_->port();
    recorder_.setOnIncoming([](SipSession*, const RecordedEvent&) {});
    recorder_.interestingHeaders.push_back("Call-ID");
    ASSERT_TRUE(stacktest::startAliceAtProxy(recorder_, kamailio_->port(), GetParam().alice, alice_, registration_));
    ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, registration_->getId())) << kamailio_->log();
    bob_ = BaresipPeer::start(bobDir_, kamailio_->port(), {}, &error);
    ASSERT_TRUE(bob_) << error;
  }
  void TearDown() override {
    recorder_.clearTaken();
    registration_.reset();
    if (alice_) alice_->stop();
    bob_.reset();
    kamailio_.reset();
    if (!bobDir_.empty()) std::filesystem::remove_all(bobDir_);
  }

  std::optional<RecordedEvent> dialogEvent(short code, unsigned session) {
    return recorder_.waitFor(
        [=](const auto& e) { return e.kind == "dialog" && e.code == code && e.session == session; }, 20000);
  }
  bool relayed(const std::string& what, const std::string& callId) {
    return kamailio_->log().find("relay: " + what + " " + callId + " ") != std::string::npos;
  }

  KamailioOptions options_;
  std::string bobDir_;
  std::unique_ptr<KamailioPeer> kamailio_;
  stacktest::EventRecorder recorder_;
  std::unique_ptr<SipStack> alice_;
  std::unique_ptr<RegistrationSession> registration_;
  std::unique_ptr<BaresipPeer> bob_;
};

TEST_P(ProxyRestartCallTest, TheCallsRequestsReachTheFarEndThroughTheRestartedProxy) {
  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  auto connected = dialogEvent(tsip_event_code_dialog_connected, call.getId());
  ASSERT_TRUE(connected) << bob_->log() << kamailio_->log();
  std::string callId = connected->headers["Call-ID"];
  ASSERT_TRUE(bob_->waitForText("established", 10000)) << bob_->log();

  kamailio_.reset();
  std::string error;
  kamailio_ = KamailioPeer::start(options_, &error);
  ASSERT_TRUE(kamailio_) << "kamailio did not come back on its port: " << error;

  // A re-INVITE of ours (hold) crosses the new proxy and is answered.
  if (GetParam().holdFirst) {
    ASSERT_TRUE(call.hold());
    ASSERT_TRUE(recorder_.waitFor([&](const auto& e) {
      return e.kind == "invite" && e.type == tsip_m_local_hold_ok && e.session == call.getId();
    })) << bob_->log()
        << kamailio_->log();
    EXPECT_TRUE(relayed("request INVITE", callId)) << kamailio_->log();
  }

  if (GetParam().bobHangsUp) {
    bob_->command("/hangup");
    ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call.getId())) << bob_->log() << kamailio_->log();
    EXPECT_TRUE(testsupport::waitFor([&] { return relayed("reply 200 BYE", callId); }, std::chrono::milliseconds(10000)))
        << kamailio_->log();
  } else {
    ASSERT_TRUE(call.hangup());
    auto ended = dialogEvent(tsip_event_code_dialog_terminated, call.getId());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 200) << ended->phrase << "\n" << kamailio_->log();
    EXPECT_TRUE(bob_->waitForText("session closed", 10000)) << bob_->log();
  }
  EXPECT_TRUE(relayed("request BYE", callId)) << kamailio_->log();
}

// The proxy frozen (its process stopped) while the call's media goes on
// between the two ends: our hold, routed through it, is never answered. The
// hold fails and the call goes on as it was, media both ways (the peer's
// late answer, once the proxy wakes, is acknowledged and the session offered
// again); the next hold goes through.
TEST_P(ProxyRestartCallTest, AHoldNobodyAnswersWhileTheMediaFlowsFailsAndTheCallGoesOn) {
  // Over TCP our connection to the frozen proxy is given up for dead: the
  // peer's late answer has no way back then.
  if (GetParam().bobHangsUp || !GetParam().holdFirst || std::string(GetParam().alice) != "udp")
    GTEST_SKIP() << "over UDP";
  // Sound both ways, and a bob that lives through the transaction's time-out.
  media::setCallAudioProvider([](int rate) {
    return media::CallAudioEnds{std::make_shared<media::test::SineSource>(600, rate),
                                std::make_shared<platform::audio::MemorySink>(rate)};
  });
  struct NoProvider {
    ~NoProvider() { media::setCallAudioProvider(nullptr); }
  } noProvider;
  bob_.reset();
  stacktest::BaresipOptions bobOptions;
  bobOptions.toneHz = 440;
  bobOptions.lifetimeSeconds = 150;
  std::string error;
  bob_ = BaresipPeer::start(bobDir_, kamailio_->port(), bobOptions, &error);
  ASSERT_TRUE(bob_) << error;
  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  auto connected = dialogEvent(tsip_event_code_dialog_connected, call.getId());
  ASSERT_TRUE(connected) << bob_->log() << kamailio_->log();
  ASSERT_TRUE(bob_->waitForText("established", 10000)) << bob_->log();
  MediaSessionMgr* mgr = call.getMediaMgr();
  ASSERT_NE(mgr, nullptr);
  media::AudioSession* audio = mgr->audioSession();
  ASSERT_NE(audio, nullptr);
  auto received = [&] { return audio->rtpStats().packetsReceived; };
  ASSERT_TRUE(testsupport::waitFor([&] { return received() > 50; }, std::chrono::milliseconds(10000))) << bob_->log();

  ASSERT_TRUE(kamailio_->signal(SIGSTOP));
  ASSERT_TRUE(call.hold());
  auto failed = recorder_.waitFor(
      [&](const auto& e) {
        return e.kind == "invite" && e.session == call.getId() &&
               (e.type == tsip_m_local_hold_nok || e.type == tsip_m_local_hold_ok);
      },
      45000);
  ASSERT_TRUE(kamailio_->signal(SIGCONT));
  ASSERT_TRUE(failed) << "the hold is answered one way or another";
  EXPECT_EQ(failed->type, tsip_m_local_hold_nok);
  EXPECT_FALSE(recorder_.waitFor(
      [&](const auto& e) {
        return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
      },
      2000))
      << "the call goes on";
  EXPECT_EQ(mgr->localDirection(), "sendrecv") << "as it was";
  EXPECT_TRUE(audio->receiving());
  uint32_t before = received();
  EXPECT_TRUE(testsupport::waitFor([&] { return received() > before + 25; }, std::chrono::milliseconds(10000)));

  // The proxy back: the next hold is answered.
  ASSERT_TRUE(call.hold());
  EXPECT_TRUE(recorder_.waitFor(
      [&](const auto& e) { return e.kind == "invite" && e.type == tsip_m_local_hold_ok && e.session == call.getId(); },
      20000))
      << bob_->log() << kamailio_->log();
  ASSERT_TRUE(call.hangup());
  EXPECT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call.getId()));
}

// The proxy frozen while the call is held, so no media flows either way:
// our resume, routed through it, gets no answer, nor do the probes of the
// peer. Nobody is gone but the proxy: the resume fails, the call stays up
// and held, and once the proxy wakes the next resume goes through.
TEST_P(ProxyRestartCallTest, AResumeNobodyAnswersWhileHeldFailsAndTheCallStaysHeld) {
  if (GetParam().bobHangsUp || !GetParam().holdFirst || std::string(GetParam().alice) != "udp")
    GTEST_SKIP() << "over UDP";
  // Probes often, so that one runs out while the proxy is frozen too.
  binding::setPeerProbeInterval(3000);
  struct NormalProbes {
    ~NormalProbes() { binding::setPeerProbeInterval(15000); }
  } normalProbes;
  bob_.reset();
  stacktest::BaresipOptions bobOptions;
  bobOptions.lifetimeSeconds = 150;
  std::string error;
  bob_ = BaresipPeer::start(bobDir_, kamailio_->port(), bobOptions, &error);
  ASSERT_TRUE(bob_) << error;
  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, call.getId())) << bob_->log() << kamailio_->log();
  ASSERT_TRUE(bob_->waitForText("established", 10000)) << bob_->log();
  auto answered = [&](tsip_invite_event_type_t ok, tsip_invite_event_type_t failed, int ms) {
    return recorder_.waitFor(
        [&](const auto& e) { return e.kind == "invite" && e.session == call.getId() && (e.type == ok || e.type == failed); },
        ms);
  };
  auto ended = [&](int ms) {
    return recorder_.waitFor(
        [&](const auto& e) {
          return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
        },
        ms);
  };
  ASSERT_TRUE(call.hold());
  auto held = answered(tsip_m_local_hold_ok, tsip_m_local_hold_nok, 20000);
  ASSERT_TRUE(held && held->type == tsip_m_local_hold_ok) << bob_->log() << kamailio_->log();
  MediaSessionMgr* mgr = call.getMediaMgr();
  ASSERT_NE(mgr, nullptr);
  const std::string heldDirection = mgr->localDirection();

  ASSERT_TRUE(kamailio_->signal(SIGSTOP));
  struct Wake {
    KamailioPeer* proxy;
    ~Wake() { proxy->signal(SIGCONT); }
  } wake{kamailio_.get()};
  ASSERT_TRUE(call.resume());
  auto resumed = answered(tsip_m_local_resume_ok, tsip_m_local_resume_nok, 45000);
  // The probes sent since the freeze run out meanwhile or a moment later.
  auto end = ended(6000);
  ASSERT_TRUE(kamailio_->signal(SIGCONT));
  ASSERT_TRUE(resumed) << "the resume is answered one way or another";
  EXPECT_EQ(resumed->type, tsip_m_local_resume_nok);
  EXPECT_FALSE(end) << "the call ended: " << end->status << " " << end->phrase;
  EXPECT_EQ(mgr->localDirection(), heldDirection) << "still held";

  // The proxy back (what it held meanwhile passed on and settled): the
  // next resume is answered and the call goes on.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto events = [&] {
    std::string all;
    for (const auto& e : recorder_.events())
      if (e.session == call.getId())
        all += e.kind + " " + std::to_string(e.type) + " " + std::to_string(e.code) + " " + e.phrase + "\n";
    return all;
  };
  ASSERT_TRUE(call.resume()) << events() << bob_->log() << kamailio_->log();
  EXPECT_TRUE(answered(tsip_m_local_resume_ok, tsip_m_local_resume_ok, 20000)) << bob_->log() << kamailio_->log();
  EXPECT_EQ(mgr->localDirection(), "sendrecv");
  EXPECT_FALSE(ended(1000)) << "the call goes on";
  ASSERT_TRUE(call.hangup());
  EXPECT_TRUE(ended(10000));
}

INSTANTIATE_TEST_SUITE_P(Transports, ProxyRestartCallTest,
                         ::testing::Values(Restart{"udp", false}, Restart{"tcp", false}, Restart{"tcp", true},
                                           Restart{"tcp", true, false}),
                         [](const auto& info) {
                           return std::string(info.param.alice) +
                                  (info.param.bobHangsUp ? "_TheyHangUp" : "_WeHangUp") +
                                  (info.param.holdFirst ? "" : "AtOnce");
                         });

}  // namespace
