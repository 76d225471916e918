// Per-frame cost of each audio codec (encode + decode of one 20 ms frame) and
// of the jitter buffer (put + get of one frame), reported as a real-time
// factor: seconds of audio handled per second of CPU. And the cost of a
// video picture's RTP packets crossing loopback, sent and read one at a time
// or together.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "stack/media/RtpManager.h"

#include "stack/media/Codec.h"
#include "stack/media/Plugins.h"
#include "tests/stack/media/ToneAnalysis.h"

namespace media {
namespace {

void BM_CodecFrame(benchmark::State& state, const CodecPlugin& (*plugin)()) {
  const CodecPlugin& p = plugin();
  auto codec = p.create();
  test::SineSource src(1000, p.sampleRate);
  std::vector<int16_t> pcm(static_cast<size_t>(p.frameSamples())), out(5760);
  std::vector<uint8_t> bytes(4000);
  for (auto _ : state) {
    src.read(pcm.data(), pcm.size());
    int n = codec->encode(pcm.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(codec->decode(bytes.data(), static_cast<size_t>(n), out.data(), out.size()));
  }
  // Each iteration is one frame of audio.
  state.counters["realtime_factor"] =
      benchmark::Counter(p.frameMs / 1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_CodecFrame, PCMU, &codecs::pcmu);
BENCHMARK_CAPTURE(BM_CodecFrame, PCMA, &codecs::pcma);
BENCHMARK_CAPTURE(BM_CodecFrame, GSM, &codecs::gsm);
BENCHMARK_CAPTURE(BM_CodecFrame, G729, &codecs::g729);
BENCHMARK_CAPTURE(BM_CodecFrame, G722, &codecs::g722);
BENCHMARK_CAPTURE(BM_CodecFrame, SpeexNB, &codecs::speexNb);
BENCHMARK_CAPTURE(BM_CodecFrame, SpeexWB, &codecs::speexWb);
BENCHMARK_CAPTURE(BM_CodecFrame, SpeexUWB, &codecs::speexUwb);
BENCHMARK_CAPTURE(BM_CodecFrame, Opus48, &codecs::opus48);
BENCHMARK_CAPTURE(BM_CodecFrame, Opus16, &codecs::opus16);

// Put one PCMU packet and get one 20 ms frame back.
void BM_JitterPutGet(benchmark::State& state) {
  auto jb = speexdsp::speakup().create();
  jb->setCodecs({codecs::pcmu()});
  jb->open(20, 8000);
  std::vector<uint8_t> payload(160, 0xFF);
  std::vector<int16_t> out(160);
  RtpHeader h;
  h.payloadType = 0;
  for (auto _ : state) {
    jb->put(payload.data(), payload.size(), &h);
    benchmark::DoNotOptimize(jb->get(out.data(), out.size() * 2));
    h.sequence++;
    h.timestamp += 160;
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(0.02 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JitterPutGet);

// One picture of 1 Mbit/s at 30 fps: 5 packets of 900 bytes from an RTP
// manager to a plain socket, which reads them back in the same thread.
// Arg 0: one sendRtp and one recv per packet; 1: sent with sendRtpBatch
// (one sendmmsg: the last packet is a byte longer) and read with recvmmsg;
// 2: the same with the last packet shorter, as the packetisers cut a
// picture (one segmented send).
void BM_PicturePacketsOverLoopback(benchmark::State& state) {
  const bool together = state.range(0) != 0;
  int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (sink < 0 || ::bind(sink, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(sink, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no loopback socket");
    return;
  }
  RtpManager rtp;
  rtp.setRtcpEnabled(false);
  rtp.setRemote("127.0.0.1", ntohs(addr.sin_port));
  if (rtp.start() != 0) {
    state.SkipWithError("no RTP manager");
    ::close(sink);
    return;
  }
  constexpr size_t kPackets = 5;
  std::vector<RtpPacket> packets(kPackets);
  for (auto& p : packets) p.payload.assign(900, 0x5A);
  if (state.range(0) == 1) packets.back().payload.push_back(0x5A);
  if (state.range(0) == 2) packets.back().payload.resize(600);
  std::vector<uint8_t> buffers(kPackets * 2048);
  iovec iov[kPackets];
  mmsghdr messages[kPackets];
  for (auto _ : state) {
    if (together) {
      benchmark::DoNotOptimize(rtp.sendRtpBatch(packets.data(), kPackets));
      for (size_t got = 0; got < kPackets;) {
        for (size_t i = 0; i < kPackets; ++i) {
          iov[i] = {buffers.data() + i * 2048, 2048};
          messages[i] = {};
          messages[i].msg_hdr.msg_iov = &iov[i];
          messages[i].msg_hdr.msg_iovlen = 1;
        }
        int n = ::recvmmsg(sink, messages, static_cast<unsigned>(kPackets - got), 0, nullptr);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    } else {
      for (auto& p : packets) benchmark::DoNotOptimize(rtp.sendRtp(&p));
      for (size_t i = 0; i < kPackets; ++i) benchmark::DoNotOptimize(::recv(sink, buffers.data(), 2048, 0));
    }
  }
  rtp.stop();
  ::close(sink);
  state.counters["pictures_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PicturePacketsOverLoopback)->Arg(0)->Arg(1)->Arg(2);

// Parsing a received video packet: into a fresh packet (Arg 0), or into one
// reused packet as the receive loop does (Arg 1).
void BM_RtpParse(benchmark::State& state) {
  RtpPacket p;
  p.header.payloadType = 125;
  p.payload.assign(900, 0x5A);
  const std::vector<uint8_t> bytes = p.serialize();
  RtpPacket reused;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      auto q = RtpPacket::parse(bytes.data(), bytes.size());
      benchmark::DoNotOptimize(q);
    } else {
      benchmark::DoNotOptimize(RtpPacket::parseInto(bytes.data(), bytes.size(), &reused));
    }
  }
}
BENCHMARK(BM_RtpParse)->Arg(0)->Arg(1);

}  // namespace
}  // namespace media
