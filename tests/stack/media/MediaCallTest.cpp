// Two media session managers on loopback: a 1 kHz tone through every audio
// codec, loss and reordering, RTCP both ways, DTMF and the statistics keys.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/audio/RecordingAudioDevice.h"
#include "stack/media/MediaDefaults.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/media/LoopbackCall.h"

namespace media::test {
namespace {

// Also sized for the loss test: with packets numbered from 0, lossAndReorder() drops 9, 19 and so
// on to 249, which is 25 packets. Packet 248 is held back with no later packet to release it, so
// 247 is the highest to arrive and 24 drops lie before it, enough for the floor of 20.
constexpr int kFrames = 250;  // 5 s of 20 ms packets

// One row of the tone test. The plugin is kept as a function and called inside the test, so
// building the table touches no codec.
struct CodecCase {
  const char* label;
  const CodecPlugin& (*plugin)();
  double minSnrDb;  // what the codec keeps of a clean tone, with a margin
};

// Codecs, jitter buffer, denoiser and defaults are process-wide, so what one test registers would
// reach the next. SetUp puts them back to a known state. Each test then adds its codecs, in order
// of preference, before a manager builds its SDP.
class MediaCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec_registry::clear();
    // Registered again each time because WithoutJitterBufferPacketsAreDecodedDirectly removes it
    // and does not put it back.
    jitter_registry::add(&speexdsp::speakup());
    // A denoiser would change the tone whose level and purity the tests measure.
    denoiser_registry::set(nullptr);
    // The tests that wait for reports give up after two or three seconds, so reports have to come
    // far more often than that.
    MediaSessionMgr::defaultsSetRtcpInterval(100);
  }
};

class ToneThroughCodec : public MediaCallTest, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(ToneThroughCodec, ArrivesAsOneKilohertzWithItsSnr) {
  const CodecCase& c = GetParam();
  // The only codec registered, so offer and answer can settle on nothing else. The payload type
  // check below confirms it before any measuring.
  codec_registry::add(&c.plugin());
  LoopbackCall call;
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  ASSERT_EQ(call.a.audio->sendCodec()->payloadType, c.plugin().payloadType);
  ASSERT_TRUE(call.run(kFrames));
  for (auto* e : {&call.a, &call.b}) {
    auto pcm = e->sink->samples();
    int rate = e->audio->sampleRate();
    // Exact because the sessions are unclocked and each turn of run() plays one frame. For PCMU
    // that is 250 frames of 160 samples, 40000 in all, of which the tail below is the last 8000.
    ASSERT_EQ(pcm.size(), static_cast<size_t>(kFrames * e->audio->frameSamples()));
    // The last second: decoders and resamplers have settled.
    std::vector<int16_t> tail(pcm.end() - rate, pcm.end());
    // One second holds exactly 1000 periods of the tone at any sample rate, so the peak can be
    // compared for equality.
    EXPECT_EQ(peakFrequency(tail, rate), 1000) << c.label;
    double snr = toneSnrDb(tail, 1000, rate);
    EXPECT_GT(snr, c.minSnrDb) << c.label;
    std::printf("%s SNR %.1f dB\n", c.label, snr);
  }
}

// The floors differ because the codecs do: the waveform coders keep the tone's shape closely,
// while the speech coders at 18 to 20 dB only approximate it. The labels become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AudioCodecs, ToneThroughCodec,
    ::testing::Values(CodecCase{"PCMU", &codecs::pcmu, 40}, CodecCase{"PCMA", &codecs::pcma, 38},
                      CodecCase{"GSM", &codecs::gsm, 32}, CodecCase{"G729", &codecs::g729, 20},
                      CodecCase{"G722", &codecs::g722, 38}, CodecCase{"SpeexNB", &codecs::speexNb, 18},
                      CodecCase{"SpeexWB", &codecs::speexWb, 18}, CodecCase{"SpeexUWB", &codecs::speexUwb, 18},
                      CodecCase{"Opus48", &codecs::opus48, 28}, CodecCase{"Opus16", &codecs::opus16, 28}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MediaCallTest, LossAndReorderingAreConcealedAndCounted) {
  codec_registry::add(&codecs::pcmu());
  LoopbackCall call;
  // Applies to a's packets only; b's arrive whole. The filter installed by setUp() counts what is
  // left after it in forwardedAB, so run() does not wait for packets that were dropped or are
  // still held.
  call.filterAB = lossAndReorder();
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  ASSERT_TRUE(call.run(kFrames));
  auto pcm = call.b.sink->samples();
  size_t frame = static_cast<size_t>(call.b.audio->frameSamples());
  // The output may begin with silence before the first packet is played, and that is not a gap.
  // Silence is measured only from the first sound on, and may then last no longer than one frame.
  size_t start = firstSound(pcm);
  ASSERT_LT(start, pcm.size());
  EXPECT_LE(longestSilence(pcm, start), frame);
  RtpStats rx = call.b.audio->rtpStats();
  EXPECT_GE(rx.cumulativeLost, 20);
  EXPECT_GT(call.b.audio->jitterStats().framesConcealed, 20u);
  // The receiver's reports reach the sender as its statistics.
  EXPECT_TRUE(LoopbackCall::waitFor([&] { return call.a.mgr->sessionGetInt32(1, "cumulative_no_lost") >= 20; }));
  EXPECT_GT(call.a.mgr->sessionGetInt32(1, "cumulative_no_lost"), 0);
}

TEST_F(MediaCallTest, RtcpSenderAndReceiverReportsGoBothWays) {
  codec_registry::add(&codecs::pcma());
  LoopbackCall call;
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  ASSERT_TRUE(call.run(50));
  // While both send, reports are SRs; once the media stops they are RRs.
  for (auto* e : {&call.a, &call.b}) {
    // Nothing is sent during this wait, which is what turns the reports from SRs into RRs. The
    // counters accumulate, so an SR that came earlier still counts.
    EXPECT_TRUE(LoopbackCall::waitFor(
        [&] {
          auto s = e->audio->rtpStats();
          return s.srReceived > 0 && s.rrReceived > 0;
        },
        std::chrono::milliseconds(3000)));
  }
  for (auto* e : {&call.a, &call.b}) {
    auto s = e->audio->rtpStats();
    EXPECT_GT(s.srSent, 0u);
    EXPECT_GT(s.rrSent, 0u);
    // No filter drops anything in this call, so the loss the peer reports back must be exactly
    // zero.
    EXPECT_EQ(e->mgr->sessionGetInt32(1, "fraction"), 0);
    EXPECT_EQ(e->mgr->sessionGetInt32(1, "cumulative_no_lost"), 0);
  }
  // Only a is stopped: b has to keep running to receive the BYE.
  call.a.mgr->stop();
  EXPECT_TRUE(LoopbackCall::waitFor([&] { return call.b.audio->rtpStats().byeReceived > 0; }));
}

TEST_F(MediaCallTest, StatisticsKeys) {
  codec_registry::add(&codecs::pcmu());
  LoopbackCall call;
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  ASSERT_TRUE(call.run(20));
  MediaSessionMgr& mgr = *call.b.mgr;
  // run() returns only after every forwarded packet has arrived, so this number no longer moves
  // while the keys are compared with it.
  uint16_t lastSeq = call.b.audio->rtpStats().lastSequence;
  EXPECT_EQ(mgr.sessionGetInt32(1, "last_receive_seq"), lastSeq);
  // Type 3 is audio (1) and video (2) together. With no video session it gives the audio session's
  // value.
  EXPECT_EQ(mgr.sessionGetInt32(3, "last_receive_seq"), lastSeq);
  EXPECT_LT(mgr.sessionGetInt32(1, "last_receive_time_duration"), 1000);
  EXPECT_EQ(mgr.sessionGetInt32(1, "tcp"), 0);
  EXPECT_EQ(mgr.sessionGetInt32(1, "srtp-enabled"), 0);
  // An unknown key, like a type without a session, reads as 0, so a caller can't tell it from a
  // real zero.
  EXPECT_EQ(mgr.sessionGetInt32(1, "no-such-key"), 0);
  EXPECT_EQ(mgr.sessionGetInt32(2, "last_receive_seq"), 0);  // no video session
  EXPECT_EQ(mgr.sessionGetInt32(9, "last_receive_seq"), 0);
  // APP subtype 1 with length field 3: the watermark is the field, bps the bytes.
  ASSERT_GT(call.a.audio->rtp().sendRtcpApp(1, "KDST", {0, 0, 0, 0}), 0);
  EXPECT_TRUE(LoopbackCall::waitFor([&] { return mgr.sessionGetInt32(1, "send_buffer_watermark") == 3; }));
  // The packet is 4 bytes of header, 4 of SSRC, 4 of name and 4 of data, 16 in all. RTCP counts
  // its length in 32-bit words less one, so the field is 16 / 4 - 1 = 3. This is read only after
  // the wait above has seen the packet arrive.
  EXPECT_EQ(mgr.sessionGetInt32(1, "send_bps"), 16);
}

TEST_F(MediaCallTest, MediaLatchesToWherePeerMediaComesFrom) {
  codec_registry::add(&codecs::pcmu());
  LoopbackCall call;
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  // b was told a wrong address (as behind a NAT); a's packets correct it.
  ASSERT_EQ(call.b.audio->rtp().setRemote("127.0.0.1", 9), 0);
  uint16_t aPort = call.a.audio->rtp().localPort();
  // Sent by hand instead of with run(), which has b send without waiting for a's packet. That
  // frame could go to the wrong port, and run() would then wait for it in vain. Here b sends only
  // once it has heard from a.
  ASSERT_GT(call.a.audio->sendFrame(), 0);
  ASSERT_TRUE(LoopbackCall::waitFor([&] { return call.b.audio->rtpStats().packetsReceived == 1; }));
  EXPECT_EQ(call.b.audio->rtp().remotePort(), aPort);
  ASSERT_GT(call.b.audio->sendFrame(), 0);
  EXPECT_TRUE(LoopbackCall::waitFor([&] { return call.a.audio->rtpStats().packetsReceived == 1; }));
}

TEST_F(MediaCallTest, DtmfArrivesOncePerDigit) {
  codec_registry::add(&codecs::pcmu());
  LoopbackCall call;
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  std::mutex m;
  std::string digits;
  // The handler may run on a receiving thread, so the string is shared under the mutex.
  call.b.audio->setDtmfHandler([&](char d) {
    std::lock_guard<std::mutex> lock(m);
    digits += d;
  });
  // Telephone-event codes 0 to 9 are the digits, 10 is * and 11 is #, so this sequence must arrive
  // as 1#*0. An event travels as several packets, yet the handler must fire once for each.
  for (int e : {1, 11, 10, 0}) {
    ASSERT_EQ(call.a.audio->sendDtmf(e), 0);
    ASSERT_TRUE(call.run(2));
  }
  // DTMF events end at 15, so 16 is refused.
  EXPECT_EQ(call.a.audio->sendDtmf(16), -1);
  // The lock is taken afresh for each poll and let go in between, or the handler could never add a
  // digit.
  EXPECT_TRUE(LoopbackCall::waitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return digits.size() >= 4;
  }));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(digits, "1#*0");
}

TEST_F(MediaCallTest, AnswerKeepsOnlyCommonCodecsInOfferOrder) {
  codec_registry::add(&codecs::g729());
  codec_registry::add(&codecs::pcma());
  codec_registry::add(&codecs::pcmu());
  MediaSessionMgr a("127.0.0.1", 1);
  auto offer = a.getLocalSdp();
  ASSERT_TRUE(offer);
  ASSERT_EQ(offer->media.size(), 1u);
  EXPECT_EQ(offer->media[0].formats, (std::vector<std::string>{"18", "8", "0", "101"}));
  EXPECT_EQ(offer->media[0].protocol, "RTP/AVP");
  // The answerer supports PCMU and PCMA only.
  codec_registry::clear();
  // The registry now plays the other peer's part. PCMU comes first here but the answer still leads
  // with 8, because the offer's order decides and not the answerer's own. G729 (18) drops out.
  codec_registry::add(&codecs::pcmu());
  codec_registry::add(&codecs::pcma());
  MediaSessionMgr b("127.0.0.1", 1);
  ASSERT_EQ(b.setRemoteSdp(offer->toString()), 0);
  auto answer = b.getLocalSdp();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->media[0].formats, (std::vector<std::string>{"8", "0", "101"}));
  EXPECT_EQ(b.audioSession()->sendCodec()->payloadType, 8);
  // The same SDP asked twice keeps its version; a change moves it.
  auto again = b.getLocalSdp();
  EXPECT_EQ(again->originVersion(), answer->originVersion());
}

// Opus at 48 kHz is described as "opus/48000/2" whatever it sends (peers
// refuse any other form); the 16 kHz variant keeps its own description,
// and a peer's standard offer is answered with Opus.
TEST_F(MediaCallTest, OpusIsDescribedWithTwoChannels) {
  codec_registry::add(&codecs::opus48());
  codec_registry::add(&codecs::opus16());
  MediaSessionMgr a("127.0.0.1", 1);
  auto offer = a.getLocalSdp();
  ASSERT_TRUE(offer);
  std::string text = offer->toString();
  EXPECT_NE(text.find("a=rtpmap:120 OPUS/48000/2\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=rtpmap:124 OPUS/16000\r\n"), std::string::npos) << text;

  MediaSessionMgr b("127.0.0.1", 1);
  const char* peer =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio 40000 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 stereo=1;sprop-stereo=1\r\n";
  ASSERT_EQ(b.setRemoteSdp(peer), 0);
  // A dynamic payload type is the offerer's choice, so the answer takes over 111 and not this
  // side's own 120.
  EXPECT_EQ(b.audioSession()->sendCodec()->payloadType, 111);
  EXPECT_NE(b.getLocalSdp()->toString().find("a=rtpmap:111 OPUS/48000/2\r\n"), std::string::npos);
}

TEST_F(MediaCallTest, RemoteOfferWithoutCommonCodecIsRefused) {
  codec_registry::add(&codecs::pcmu());
  MediaSessionMgr b("127.0.0.1", 1);
  const char* offer =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio 40000 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n";
  EXPECT_LT(b.setRemoteSdp(offer), 0);
  EXPECT_LT(b.setRemoteSdp("not sdp"), 0);
}

// Formats that name no RTP payload type (not a number, or past 127) are
// passed over: neither read as type 0 nor folded into 7 bits, so the answer
// never names a type the peer did not offer and DTMF keeps a usable type.
TEST_F(MediaCallTest, FormatsThatAreNoPayloadTypeAreSkipped) {
  codec_registry::add(&codecs::pcmu());
  codec_registry::add(&codecs::pcma());
  // Masked to 7 bits, 352 would become 96 and 1000 would become 104. A lenient parser would read
  // abc as 0, which is PCMU, and would take -0, 0x8 and +8 for numbers; only plain digits count.
  // With no usable telephone-event in the offer the expected answer carries 101, and with one at
  // 126 it carries 126.
  struct Case {
    const char* formatsAndMaps;
    std::vector<std::string> answered;  // empty: the offer is refused
  } cases[] = {
      {"352 1000 8\r\na=rtpmap:352 PCMU/8000\r\na=rtpmap:1000 telephone-event/8000", {"8", "101"}},
      {"abc 8", {"8", "101"}},
      {"abc\r\na=rtpmap:0 PCMU/8000", {}},
      {"-0 0x8 +8", {}},
      {"0 126\r\na=rtpmap:126 telephone-event/8000", {"0", "126"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formatsAndMaps);
    MediaSessionMgr b("127.0.0.1", 1);
    // The case text begins inside the m= line and may run on into attribute lines, so only its
    // last line end is added here.
    std::string offer = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n") +
                        "m=audio 40000 RTP/AVP " + c.formatsAndMaps + "\r\n";
    if (c.answered.empty()) {
      EXPECT_LT(b.setRemoteSdp(offer), 0);
      continue;
    }
    ASSERT_EQ(b.setRemoteSdp(offer), 0);
    auto answer = b.getLocalSdp();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->media[0].formats, c.answered);
  }
}

TEST_F(MediaCallTest, TcpDefaultOffersTcpProxyWithRtcpOff) {
  codec_registry::add(&codecs::pcmu());
  MediaSessionMgr::defaultsSetAudioTcpEnabled(true);
  MediaSessionMgr a("127.0.0.1", 1);
  auto offer = a.getLocalSdp();  // the session is created here
  // Reset before the first assertion, since a failed ASSERT leaves the test and would leave TCP on
  // for those that follow. The session of a keeps the setting it was created with, while b below
  // is created after the reset and offers plain RTP.
  MediaSessionMgr::defaultsSetAudioTcpEnabled(false);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->media[0].protocol, "tcp/proxy");
  EXPECT_EQ(a.sessionGetInt32(1, "tcp"), 1);
  EXPECT_FALSE(a.audioSession()->rtp().rtcpEnabled());
  MediaSessionMgr b("127.0.0.1", 1);
  EXPECT_EQ(b.getLocalSdp()->media[0].protocol, "RTP/AVP");
}

TEST_F(MediaCallTest, FindProxyPlugin) {
  codec_registry::add(&codecs::pcmu());
  MediaSessionMgr a("127.0.0.1", 1);
  EXPECT_EQ(a.findProxyPlugin(1, true), nullptr);  // no session yet
  ASSERT_TRUE(a.getLocalSdp());
  const ProxyPlugin* consumer = a.findProxyPlugin(1, true);
  const ProxyPlugin* producer = a.findProxyPlugin(1, false);
  ASSERT_TRUE(consumer && producer);
  EXPECT_EQ(consumer->getType(), 2);
  EXPECT_EQ(producer->getType(), 0);
  EXPECT_NE(consumer->getId(), producer->getId());
  EXPECT_EQ(a.findProxyPlugin(2, true), nullptr);
  // Unlike sessionGetInt32, the lookup does not take 3 to mean the audio session.
  EXPECT_EQ(a.findProxyPlugin(3, true), nullptr);
}

TEST_F(MediaCallTest, WithoutJitterBufferPacketsAreDecodedDirectly) {
  // Done before setUp() creates the sessions, as hasJitterBuffer() below confirms.
  jitter_registry::removeWithin(kMediaAudio);
  codec_registry::add(&codecs::pcmu());
  LoopbackCall call;
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  EXPECT_FALSE(call.b.audio->hasJitterBuffer());
  ASSERT_TRUE(call.run(100));
  auto pcm = call.b.sink->samples();
  // A hundred frames are two seconds, 16000 samples at 8 kHz, and the second half is measured.
  std::vector<int16_t> tail(pcm.end() - 8000, pcm.end());
  EXPECT_GT(toneSnrDb(tail, 1000, 8000), 30);
}

TEST_F(MediaCallTest, DenoiserRunsOnTheCapturePath) {
  denoiser_registry::set(&speexdsp::denoiser());
  codec_registry::add(&codecs::pcmu());
  LoopbackCall call;
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  EXPECT_TRUE(call.a.audio->hasDenoiser());
  ASSERT_TRUE(call.run(100));
  auto pcm = call.b.sink->samples();
  std::vector<int16_t> tail(pcm.end() - 8000, pcm.end());
  // Only the pitch is checked: the denoiser may change the tone's level and shape, so an SNR floor
  // would say little about it.
  EXPECT_EQ(peakFrequency(tail, 8000), 1000);
}

TEST_F(MediaCallTest, ConsumerMutePausesAndResumesTheAudioUnits) {
  codec_registry::add(&codecs::pcmu());
  LoopbackCall call;
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  ASSERT_TRUE(call.a.mgr->consumerSetInt32(1, "mute", 1));
  // Muting the consumer of a alone is expected to stop the units of both ends. It halts capture
  // too, so sendFrame() returns 0 until the mute is lifted.
  EXPECT_FALSE(call.a.audio->audioUnit().running());
  EXPECT_FALSE(call.b.audio->audioUnit().running());
  EXPECT_EQ(call.a.audio->sendFrame(), 0);
  ASSERT_TRUE(call.a.mgr->consumerSetInt32(1, "mute", 0));
  EXPECT_TRUE(call.a.audio->audioUnit().running());
  EXPECT_GT(call.a.audio->sendFrame(), 0);
  EXPECT_TRUE(call.a.mgr->producerSetInt32(1, "mute", 1));
  // A key the producer does not know is refused with false, not silently accepted.
  EXPECT_FALSE(call.a.mgr->producerSetInt32(1, "volume", 1));
}

TEST_F(MediaCallTest, ConsumerSpeakerSwitchesTheOutputAndLogs) {
  codec_registry::add(&codecs::pcmu());
  auto device = std::make_shared<platform::audio::RecordingAudioDevice>();
  // Set before setUp() so that the sessions work with the recording device from the start.
  platform::audio::AudioDevice::setShared(device);
  std::vector<std::string> lines;
  std::mutex linesMutex;
  int level = stack::debugLevel();
  stack::setDebugLevel(4);
  stack::setDebugCallback([&](stack::LogKind, const std::string& text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(text);
  });
  // Undoes the global log and device settings even when an ASSERT leaves the test early. It is
  // declared after the lines and their mutex, so it goes before them and the callback is removed
  // while they still exist. The call is declared later still, so whatever its teardown logs still
  // finds them.
  struct Restore {
    int level;
    ~Restore() {
      stack::setDebugCallback({});
      stack::setDebugLevel(level);
      platform::audio::AudioDevice::setShared(nullptr);
    }
  } restore{level};
  auto logged = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };

  LoopbackCall call;
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  // Drops what starting the call recorded, so the list compared below holds the two switches and
  // nothing else.
  device->clearEvents();
  ASSERT_TRUE(call.a.mgr->consumerSetInt32(1, "speaker", 1));
  EXPECT_TRUE(call.a.audio->consumerSpeaker());
  // The switch belongs to one session, even though both share the device.
  EXPECT_FALSE(call.b.audio->consumerSpeaker());
  EXPECT_TRUE(logged("*INFO: tdav_consumer_audiounit_set speaker: 1\n"));
  ASSERT_TRUE(call.a.mgr->consumerSetInt32(1, "speaker", 0));
  EXPECT_FALSE(call.a.audio->consumerSpeaker());
  EXPECT_TRUE(logged("*INFO: tdav_consumer_audiounit_set speaker: 0\n"));
  EXPECT_EQ(device->events(), (std::vector<std::string>{"override speaker", "override none"}));
  // The switch leaves the units running.
  EXPECT_TRUE(call.a.audio->audioUnit().running());
}

}  // namespace
}  // namespace media::test
