// Calls between our stack and baresip through a kamailio that record-routes
// and routes in-dialog requests by their Route headers only: with both ends
// on UDP, and with one end on TCP and the other on UDP (the proxy then
// records itself twice).
// Each way the call connects, carries RTP both ways, and ends with a BYE
// that the far end answers 200; the answerer's 200 to the INVITE crosses
// the proxy once (our ACK found its way, no retransmission).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/media/CallAudio.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/invite/AliceAtProxy.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "tests/stack/media/WavRecording.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::BaresipOptions;
using stacktest::BaresipPeer;
using stacktest::RecordedEvent;

constexpr double kOurTone = 1000;
constexpr int kTheirTone = 440;
// RTP packets (20 ms each) a side must have received before hanging up.
constexpr uint32_t kPacketsEachWay = 100;

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Each side's transport to the proxy.
struct Transports {
  const char* alice;
  const char* bob;
};

void PrintTo(const Transports& t, std::ostream* out) { *out << "alice " << t.alice << ", bob " << t.bob; }

class RecordRouteCallTest : public ::testing::TestWithParam<Transports> {
 protected:
  void SetUp() override {
    if (!BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    stacktest::KamailioOptions options;
    options.recordRoute = true;
    std::string error;
    kamailio_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_TRUE(kamailio_) << error;
    recorder_.setOnIncoming([](SipSession*, const RecordedEvent&) {});
    recorder_.interestingHeaders.push_back("Call-ID");
    ASSERT_TRUE(stacktest::startAliceAtProxy(recorder_, kamailio_->port(), GetParam().alice, alice_, registration_));
    ASSERT_TRUE(recorder_.waitFor(
        [](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));
    played_ = std::make_shared<platform::audio::MemorySink>(8000);
    media::setCallAudioProvider([played = played_](int rate) {
      return media::CallAudioEnds{std::make_shared<media::test::SineSource>(kOurTone, rate), played};
    });
  }
  void TearDown() override {
    recorder_.clearTaken();
    registration_.reset();
    if (alice_) alice_->stop();
    media::setCallAudioProvider(nullptr);
  }

  std::optional<RecordedEvent> dialogEvent(short code, unsigned session) {
    return recorder_.waitFor(
        [=](const auto& e) { return e.kind == "dialog" && e.code == code && e.session == session; }, 15000);
  }
  // How often the proxy relayed `what` ("request BYE", "reply 200 INVITE")
  // of the call `callId`.
  // `transport`: only those that reached the proxy over it.
  size_t relayed(const std::string& what, const std::string& callId, const std::string& transport = "") {
    std::string from = transport.empty() ? "" : "from " + transport + ":";
    return occurrences(kamailio_->log(), "relay: " + what + " " + callId + " " + from);
  }
  // Two seconds of RTP each way as our side counts it; what baresip
  // received is checked in its recordings at the end.
  void expectMediaBothWays(CallSession& call) {
    MediaSessionMgr* mgr = call.getMediaMgr();
    ASSERT_NE(mgr, nullptr);
    media::AudioSession* audio = mgr->audioSession();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
          return audio->rtpStats().packetsReceived > kPacketsEachWay && audio->rtpStats().packetsSent > kPacketsEachWay;
        },
        std::chrono::milliseconds(15000)))
        << "received " << audio->rtpStats().packetsReceived << ", sent " << audio->rtpStats().packetsSent;
  }

  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  stacktest::EventRecorder recorder_;
  std::unique_ptr<SipStack> alice_;
  std::unique_ptr<RegistrationSession> registration_;
  std::shared_ptr<platform::audio::MemorySink> played_;
};

TEST_P(RecordRouteCallTest, CallsBothWaysEndWithAByeAnswered200) {
  BaresipOptions options;
  options.transport = GetParam().bob;
  options.toneHz = kTheirTone;
  options.record = true;
  std::string error;
  auto bob = BaresipPeer::start(kamailio_->dir() + "/baresip", kamailio_->port(), options, &error);
  ASSERT_TRUE(bob) << error;

  // We call; baresip answers by itself; we hang up.
  CallSession out(alice_.get());
  ASSERT_TRUE(out.callAudio("sip:bob@127.0.0.1"));
  auto connected = dialogEvent(tsip_event_code_dialog_connected, out.getId());
  ASSERT_TRUE(connected) << bob->log() << kamailio_->log();
  std::string outCallId = connected->headers["Call-ID"];
  ASSERT_FALSE(outCallId.empty());
  expectMediaBothWays(out);
  ASSERT_TRUE(out.hangup());
  auto ended = dialogEvent(tsip_event_code_dialog_terminated, out.getId());
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 200) << ended->phrase << "\n" << kamailio_->log();
  EXPECT_EQ(ended->phrase, "Call Terminated");
  ASSERT_TRUE(bob->waitForText("session closed", 5000)) << bob->log();
  // Our BYE reached the proxy over our transport, its 200 came from
  // baresip over baresip's.
  EXPECT_EQ(relayed("request BYE", outCallId, GetParam().alice), 1u) << kamailio_->log();
  EXPECT_EQ(relayed("reply 200 BYE", outCallId, GetParam().bob), 1u) << kamailio_->log();
  EXPECT_EQ(relayed("reply 200 INVITE", outCallId), 1u) << kamailio_->log();
  EXPECT_EQ(relayed("request ACK", outCallId), 1u) << kamailio_->log();
  EXPECT_EQ(relayed("reply 404", outCallId), 0u) << kamailio_->log();

  // baresip calls; we answer and hang up (as the callee this time).
  bob->command("/dial sip:alice@127.0.0.1");
  auto incoming =
      recorder_.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }, 15000);
  ASSERT_TRUE(incoming) << bob->log();
  std::string inCallId = incoming->headers["Call-ID"];
  auto* in = static_cast<CallSession*>(recorder_.taken(0));
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->accept());
  ASSERT_TRUE(bob->waitForText("established", 5000, 2)) << bob->log();
  expectMediaBothWays(*in);
  ASSERT_TRUE(in->hangup());
  auto inEnded = dialogEvent(tsip_event_code_dialog_terminated, in->getId());
  ASSERT_TRUE(inEnded);
  EXPECT_EQ(inEnded->status, 200) << inEnded->phrase << "\n" << kamailio_->log();
  ASSERT_TRUE(bob->waitForText("session closed", 5000, 2)) << bob->log();
  EXPECT_EQ(relayed("request BYE", inCallId, GetParam().alice), 1u) << kamailio_->log();
  EXPECT_EQ(relayed("reply 200 BYE", inCallId, GetParam().bob), 1u) << kamailio_->log();
  EXPECT_EQ(relayed("reply 200 INVITE", inCallId), 1u) << kamailio_->log();
  EXPECT_EQ(relayed("request ACK", inCallId), 1u) << kamailio_->log();
  EXPECT_EQ(relayed("reply 404", inCallId), 0u) << kamailio_->log();

  // What baresip decoded from us, in both calls, carries our tone.
  std::vector<std::filesystem::path> files;
  ASSERT_TRUE(
      testsupport::waitFor([&] { return (files = bob->records("dec")).size() >= 2; }, std::chrono::milliseconds(5000)))
      << bob->log();
  for (const auto& file : files) {
    std::vector<int16_t> theirs = media::test::readRecording(file);
    ASSERT_GT(theirs.size(), 8000u) << file;
    std::vector<int16_t> tail(theirs.end() - 8000, theirs.end());
    EXPECT_NEAR(media::test::peakFrequency(tail, 8000), kOurTone, 50) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, RecordRouteCallTest,
                         ::testing::Values(Transports{"udp", "udp"}, Transports{"udp", "tcp"},
                                           Transports{"tcp", "udp"}),
                         [](const auto& info) { return std::string(info.param.alice) + "_to_" + info.param.bob; });

}  // namespace
