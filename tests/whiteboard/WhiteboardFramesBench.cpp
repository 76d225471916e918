// The cost of framing a command and joining its chunks again, beside a
// plain copy of the same bytes, at a keep-alive (3 B), one full chunk
// (10,240 B) and a large picture list (1 MiB).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "whiteboard/WhiteboardFrames.h"

namespace {

const std::string kTag = wbframe::makeTag(1700000000000);

void BM_Encode(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(wbframe::encodeCommand(text, kTag));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Decode(benchmark::State& state) {
  auto messages = wbframe::encodeCommand(std::string(static_cast<size_t>(state.range(0)), 'x'), kTag);
  for (auto _ : state) {
    wbframe::FrameReassembler r;
    for (const auto& m : messages) benchmark::DoNotOptimize(r.push(m));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_PlainCopy(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'x');
  std::vector<char> out(text.size());
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Encode)->Arg(3)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_Decode)->Arg(3)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_PlainCopy)->Arg(3)->Arg(10240)->Arg(1 << 20);
