// The default jitter buffer's put/get contract, and a call through it with
// loss and reordering; the G.729 and GSM glue.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/encoder.h>
#include <gsm/gsm.h>
}

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "stack-extensions/media/AcmGlue.h"
#include "stack-extensions/media/MediaSwitches.h"
#include "stack-extensions/media/NetEqJitterBuffer.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/media/LoopbackCall.h"

namespace media {
namespace {

std::unique_ptr<JitterBuffer> makeNetEq() { return netEqJitterBufferPlugin().create(); }

// One encoded payload per 20 ms frame of a 1 kHz tone.
std::vector<std::vector<uint8_t>> encodePackets(const CodecPlugin& plugin, int frames, double hz = 1000) {
  // One encoder serves all the frames, because a codec may carry state from one frame to the next;
  // a fresh one per frame would break the tone at the joins.
  auto codec = plugin.create();
  test::SineSource src(hz, plugin.sampleRate);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> pcm(static_cast<size_t>(plugin.frameSamples()));
  for (int i = 0; i < frames; ++i) {
    src.read(pcm.data(), pcm.size());
    uint8_t out[4000];
    int n = codec->encode(pcm.data(), out, sizeof out);
    // Keeps just the bytes the encoder wrote, as the packet size depends on the codec.
    packets.emplace_back(out, out + n);
  }
  return packets;
}

// Joins the packets into one payload of several frames, as the glue tests need: two GSM packets of
// 33 bytes give 66.
std::vector<uint8_t> encodeFrames(const CodecPlugin& plugin, int frames) {
  std::vector<uint8_t> all;
  for (const auto& p : encodePackets(plugin, frames)) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(NetEq, GetBeforeAnyPacketIsSilenceOfTheRequestedLength) {
  auto jb = makeNetEq();
  ASSERT_EQ(jb->open(20, 8000), 0);
  // Filled with 7 so that the zeros counted below must have been written by get. Its length is in
  // bytes: 320 bytes are 160 samples, or 20 ms at 8000 Hz.
  std::vector<int16_t> out(160, 7);
  EXPECT_EQ(jb->get(out.data(), 320), 320u);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 160);
  EXPECT_EQ(jb->get(nullptr, 320), 0u);
  EXPECT_EQ(jb->get(out.data(), 0), 0u);
  // A setting the buffer does not know gives -2, while tick and reset succeed even before a packet
  // has come.
  EXPECT_EQ(jb->set("anything", 1), -2);
  EXPECT_EQ(jb->tick(), 0);
  EXPECT_EQ(jb->reset(), 0);
}

TEST(NetEq, PutRefusesEmptyPackets) {
  auto jb = makeNetEq();
  jb->open(20, 8000);
  RtpHeader h;
  uint8_t byte = 0;
  EXPECT_EQ(jb->put(&byte, 0, &h), -1);
  EXPECT_EQ(jb->put(nullptr, 1, &h), -1);
  EXPECT_EQ(jb->put(&byte, 1, nullptr), -1);
  // Refused packets are not counted as put.
  EXPECT_EQ(jb->stats().packetsPut, 0u);
}

// Pulls `frames` 20 ms frames of `rate` Hz after putting one packet each.
std::vector<int16_t> stream(JitterBuffer& jb, const CodecPlugin& plugin, int pt, int frames, int rate, uint32_t ts0 = 0,
                            uint16_t seq0 = 0) {
  auto packets = encodePackets(plugin, frames);
  std::vector<int16_t> out;
  for (int i = 0; i < frames; ++i) {
    RtpHeader h;
    h.payloadType = static_cast<uint8_t>(pt);
    // The cast lets the sequence number wrap after 65535, as RTP's 16-bit field does.
    h.sequence = static_cast<uint16_t>(seq0 + i);
    // The timestamp moves in ticks of the codec's RTP clock, which need not match the output rate.
    h.timestamp = ts0 + static_cast<uint32_t>(i * plugin.frameTicks());
    EXPECT_EQ(jb.put(packets[static_cast<size_t>(i)].data(), packets[static_cast<size_t>(i)].size(), &h), 0);
    // A fiftieth of a second is 20 ms: 160 samples at 8000 Hz, asked for as 320 bytes.
    std::vector<int16_t> pcm(static_cast<size_t>(rate / 50));
    EXPECT_EQ(jb.get(pcm.data(), pcm.size() * 2), pcm.size() * 2);
    out.insert(out.end(), pcm.begin(), pcm.end());
  }
  return out;
}

TEST(NetEq, DecodesG729FromTheFirstPacket) {
  auto jb = makeNetEq();
  jb->open(20, 8000);
  auto out = stream(*jb, codecs::g729(), 18, 50, 8000);
  // 50 frames of 160 samples make 8000; the last 4000 are the final half second, clear of any
  // start-up effect.
  std::vector<int16_t> tail(out.end() - 4000, out.end());
  EXPECT_EQ(test::peakFrequency(tail, 8000), 1000);
  // All 50 packets are decoded within 50 rounds of one put and one get, so none is held back at
  // the start.
  EXPECT_EQ(jb->stats().framesDecoded, 50u);
}

TEST(NetEq, PayloadTypeChangeRecreatesTheDecoderAndResamples) {
  auto jb = makeNetEq();
  jb->open(20, 8000);  // the player wants 8 kHz
  // Uses sequence numbers 0 to 19; the Opus stream below goes on from 20, so the buffer sees one
  // stream that changes its payload type.
  stream(*jb, codecs::pcmu(), 0, 20, 8000);
  // Opus at 48 kHz arrives: decoded at 48 kHz, delivered at 8 kHz.
  auto out = stream(*jb, codecs::opus48(), 120, 50, 8000, 100000, 20);
  std::vector<int16_t> tail(out.end() - 4000, out.end());
  // Without resampling, 48 kHz samples played at 8 kHz would put the tone near 167 Hz, a sixth of
  // 1000.
  EXPECT_EQ(test::peakFrequency(tail, 8000), 1000);
  EXPECT_GT(test::toneSnrDb(tail, 1000, 8000), 20);
}

TEST(NetEq, GetNeverWritesPastTheBuffer) {
  auto jb = makeNetEq();
  jb->open(20, 48000);  // 48 kHz output, asked for much less
  auto packets = encodePackets(codecs::opus48(), 3);
  RtpHeader h;
  h.payloadType = 120;
  for (int i = 0; i < 3; ++i) {
    h.sequence = static_cast<uint16_t>(i);
    // Opus uses a 48000 Hz RTP clock, so 20 ms are 960 ticks.
    h.timestamp = static_cast<uint32_t>(960 * i);
    jb->put(packets[static_cast<size_t>(i)].data(), packets[static_cast<size_t>(i)].size(), &h);
  }
  // The odd lengths end in the middle of a 16-bit sample, and 1921 is one byte more than a 20 ms
  // frame at 48 kHz. The 16 guard bytes after each length must keep their value.
  for (size_t len : {1u, 2u, 7u, 320u, 1921u}) {
    std::vector<uint8_t> buf(len + 16, 0xAB);
    EXPECT_EQ(jb->get(buf.data(), len), len);
    for (size_t i = len; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << len;
  }
}

TEST(NetEq, UnknownPayloadTypeUsesTheNegotiatedCodec) {
  auto jb = makeNetEq();
  // Gives the buffer the negotiated codecs, from which it can find a decoder for a payload type it
  // does not know itself.
  jb->setCodecs({codecs::speexWb()});
  jb->open(20, 16000);
  auto out = stream(*jb, codecs::speexWb(), 98, 50, 16000);
  std::vector<int16_t> tail(out.end() - 8000, out.end());
  EXPECT_EQ(test::peakFrequency(tail, 16000), 1000);
  // A type nobody can decode is dropped.
  RtpHeader h;
  h.payloadType = 77;
  uint8_t junk[10] = {};
  // Dropping a packet nobody can decode is not an error for the caller: put returns 0 and the drop
  // shows in the statistics.
  EXPECT_EQ(jb->put(junk, sizeof junk, &h), 0);
  EXPECT_GE(jb->stats().packetsDropped, 1u);
}

TEST(Glue, G729PayloadLengths) {
  G729_decinst_t_* dec = nullptr;
  ASSERT_EQ(WebRtcG729_CreateDec(&dec), 0);
  ASSERT_EQ(WebRtcG729_DecoderInit(dec), 0);
  // Each 20 ms packet holds two G.729 frames of 10 bytes, and each frame decodes to 80 samples.
  std::vector<uint8_t> payload = encodeFrames(codecs::g729(), 2);  // 40 bytes
  int16_t out[80 * 8];
  int16_t type = 0;
  EXPECT_EQ(WebRtcG729_Decode(dec, payload.data(), 20, out, &type), 160);
  // Keeps two speech frames and adds a 2-byte tail, which is decoded as a SID frame: 80 + 80 + 80
  // = 240 samples.
  payload.resize(22);
  payload[20] = payload[21] = 0;
  EXPECT_EQ(WebRtcG729_Decode(dec, payload.data(), 22, out, &type), 240);
  EXPECT_EQ(WebRtcG729_Decode(dec, payload.data(), 2, out, &type), 80);
  // 15 bytes are one whole frame and 5 bytes over. The remainder still yields 80 samples, so the
  // playout keeps its length.
  EXPECT_EQ(WebRtcG729_Decode(dec, payload.data(), 15, out, &type), 160);     // a partial tail is concealed
  EXPECT_EQ(WebRtcG729_Decode(dec, payload.data(), 22, out, &type, 80), 80);  // bounded by the output
  EXPECT_EQ(WebRtcG729_DecodePlc(dec, out, 2), 160);
  EXPECT_EQ(WebRtcG729_Decode(nullptr, payload.data(), 20, out, &type), -1);
  EXPECT_EQ(WebRtcG729_DecoderInit(nullptr), -1);
  EXPECT_EQ(WebRtcG729_FreeDec(dec), 0);
}

// Steady white noise of about `rms` (a fixed seed).
std::vector<int16_t> steadyNoise(size_t samples, double rms) {
  std::mt19937 generator(7);
  std::normal_distribution<double> normal(0, rms);
  std::vector<int16_t> pcm(samples);
  // Clamped first, because converting a double outside the int16_t range is undefined.
  for (auto& s : pcm) s = static_cast<int16_t>(std::clamp(normal(generator), -32768.0, 32767.0));
  return pcm;
}

double rmsOf(const std::vector<int16_t>& pcm) {
  double sum = 0;
  for (int16_t s : pcm) sum += double(s) * s;
  return pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size()));
}

// What a peer's G.729 encoder with VAD and DTX on sends for `pcm`, frame by
// frame: 10 bytes of speech, a 2-byte SID frame (Annex B), or nothing.
std::vector<std::vector<uint8_t>> encodeWithDtx(const std::vector<int16_t>& pcm) {
  // The argument 1 switches voice detection on; without it there would be no SID frames to test.
  bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(1);
  std::vector<std::vector<uint8_t>> frames;
  // A last piece shorter than 80 samples is left out, since the encoder reads a full frame.
  for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
    uint8_t out[10];
    uint8_t length = 0;
    bcg729Encoder(encoder, pcm.data() + at, out, &length);
    // A frame that is not sent stays in the list as an empty entry, so the index still counts 10
    // ms steps.
    frames.emplace_back(out, out + length);
  }
  closeBcg729EncoderChannel(encoder);
  return frames;
}

TEST(Glue, G729SidFramesDecodeAsTheNoiseTheyDescribe) {
  constexpr double kNoiseRms = 578;
  // Four seconds at 8000 Hz make 400 frames, enough for the voice detector to settle on noise.
  auto frames = encodeWithDtx(steadyNoise(8000 * 4, kNoiseRms));
  size_t sids = std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.size() == 2; });
  // Its voice detector takes the first second and a half for speech; then
  // the noise is described once or twice, and nothing more is sent.
  ASSERT_GE(sids, 1u) << "the encoder sent no SID frame for steady noise";

  // Both decoders a call may use: the coding module's glue (NetEQ) and the
  // stack's own codec.
  G729_decinst_t_* glue = nullptr;
  ASSERT_EQ(WebRtcG729_CreateDec(&glue), 0);
  ASSERT_EQ(WebRtcG729_DecoderInit(glue), 0);
  auto stackCodec = codecs::g729().create();
  // Wraps both decoders in one signature, so the same frames and the same limits apply to each.
  struct Case {
    const char* name;
    std::function<int(const std::vector<uint8_t>&, int16_t*)> decode;
  } cases[] = {
      {"glue",
       [&](const std::vector<uint8_t>& f, int16_t* out) {
         int16_t type = 0;
         return int(WebRtcG729_Decode(glue, f.data(), int16_t(f.size()), out, &type));
       }},
      {"stack codec",
       [&](const std::vector<uint8_t>& f, int16_t* out) { return stackCodec->decode(f.data(), f.size(), out, 80); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> comfortNoise;
    for (const auto& frame : frames) {
      if (frame.empty()) continue;  // not sent
      int16_t out[80];
      ASSERT_EQ(c.decode(frame, out), 80);
      // Speech frames are decoded too, which takes the decoder through the same frames as in a
      // call, but just the SID output is measured.
      if (frame.size() == 2) comfortNoise.insert(comfortNoise.end(), out, out + 80);
    }
    // The noise the peer hears is the noise the SID frames describe, at its
    // level (read as an RFC 3389 payload, the frame gives a third of it).
    double rms = rmsOf(comfortNoise);
    // The limits are 289 and 1156. A third of the level, about 193, would fall below the lower
    // one.
    EXPECT_GT(rms, kNoiseRms / 2) << "comfort noise decoded far below the noise";
    EXPECT_LT(rms, kNoiseRms * 2);
  }
  EXPECT_EQ(WebRtcG729_FreeDec(glue), 0);
}

TEST(Glue, GsmDecodesEveryWholeFrame) {
  GSMFR_decinst_t_* dec = nullptr;
  ASSERT_EQ(WebRtcGSMFR_CreateDec(&dec), 0);
  EXPECT_EQ(WebRtcGSMFR_DecoderInit(dec), 0);
  auto payload = encodeFrames(codecs::gsm(), 2);
  ASSERT_EQ(payload.size(), 66u);
  int16_t out[160 * 4];
  int16_t type = 0;
  EXPECT_EQ(WebRtcGSMFR_Decode(dec, payload.data(), 33, out, &type), 160);
  EXPECT_EQ(WebRtcGSMFR_Decode(dec, payload.data(), 66, out, &type), 320);
  // 40 bytes hold one whole frame of 33; the other 7 are ignored. With 32 bytes there is no whole
  // frame, hence the -1 below.
  EXPECT_EQ(WebRtcGSMFR_Decode(dec, payload.data(), 40, out, &type), 160);
  EXPECT_EQ(WebRtcGSMFR_Decode(dec, payload.data(), 32, out, &type), -1);
  // Asked for 5 frames, GSM concealment still gives one frame of 160 samples, whereas G.729 above
  // gives 80 for each frame asked for.
  EXPECT_EQ(WebRtcGSMFR_DecodePlc(dec, out, 5), 160);
  EXPECT_EQ(WebRtcGSMFR_FreeDec(dec), 0);
  EXPECT_EQ(WebRtcGSMFR_DecoderInit(nullptr), -1);
}

// The encoder calls succeed, but Encode reports 0 bytes, so no audio can be sent through them.
TEST(Glue, EncodersAreStubs) {
  GSMFR_encinst_t_* g = nullptr;
  G729_encinst_t_* h = nullptr;
  int16_t pcm[160] = {}, out[80];
  EXPECT_EQ(WebRtcGSMFR_CreateEnc(&g), 0);
  EXPECT_EQ(WebRtcGSMFR_EncoderInit(g, 0), 0);
  EXPECT_EQ(WebRtcGSMFR_Encode(g, pcm, 160, out), 0);
  EXPECT_EQ(WebRtcGSMFR_FreeEnc(g), 0);
  EXPECT_EQ(WebRtcG729_CreateEnc(&h), 0);
  EXPECT_EQ(WebRtcG729_EncoderInit(h, 0), 0);
  EXPECT_EQ(WebRtcG729_Encode(h, pcm, 160, out), 0);
  EXPECT_EQ(WebRtcG729_FreeEnc(h), 0);
}

// The parameter is a codec mask for tdav_set_codecs, with one bit set in each instance.
class NetEqCall : public ::testing::TestWithParam<int64_t> {};

TEST_P(NetEqCall, ConcealsLossAndReorderingWithoutGaps) {
  tdav_set_jitterbuffer(8);
  // With no denoiser, the silence measured below comes from the jitter buffer's work alone.
  denoiser_registry::set(nullptr);
  codec_registry::clear();
  tdav_set_codecs(GetParam());
  // Frequent reports let the sender learn of the losses within the short test.
  MediaSessionMgr::defaultsSetRtcpInterval(100);
  test::LoopbackCall call;
  call.filterAB = test::lossAndReorder();
  std::string error;
  ASSERT_TRUE(call.setUp(&error)) << error;
  ASSERT_TRUE(call.run(250));
  auto pcm = call.b.sink->samples();
  size_t start = test::firstSound(pcm);
  ASSERT_LT(start, pcm.size());
  // Loss may leave at most one frame of silence after the first sound; a longer gap means that
  // concealment failed.
  EXPECT_LE(test::longestSilence(pcm, start), static_cast<size_t>(call.b.audio->frameSamples()));
  JitterStats js = call.b.audio->jitterStats();
  EXPECT_GE(js.framesConcealed, 25u);
  EXPECT_GE(call.b.audio->rtpStats().cumulativeLost, 20);
  // Side A sends into the lossy path and cannot see the loss itself, so the test waits for the
  // figure to reach it.
  EXPECT_TRUE(test::LoopbackCall::waitFor([&] { return call.a.mgr->sessionGetInt32(1, "cumulative_no_lost") >= 20; }));
}

INSTANTIATE_TEST_SUITE_P(Codecs, NetEqCall, ::testing::Values(0x40, 0x4000, 0x1000), [](const auto& info) {
  return info.param == 0x40 ? "PCMU" : info.param == 0x4000 ? "G729" : "Opus16";
});

}  // namespace
}  // namespace media
