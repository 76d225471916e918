// Per-frame cost of each audio codec (encode + decode of one 20 ms frame) and
// of the jitter buffer (put + get of one frame), reported as a real-time
// factor: seconds of audio handled per second of CPU.
#include <benchmark/benchmark.h>

#include <vector>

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

}  // namespace
}  // namespace media
