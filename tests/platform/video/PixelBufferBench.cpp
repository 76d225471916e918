// Per-frame work of the camera path at 640x480: packing a padded frame for
// the stack, the conversions of the writer and the views, and rotation.
#include <benchmark/benchmark.h>

#include "platform/video/FrameSource.h"
#include "platform/video/PixelBuffer.h"

namespace {

using platform::video::PixelBuffer;
using platform::video::PixelFormat;

std::shared_ptr<PixelBuffer> frame(PixelFormat f, size_t padding = 0) {
  static platform::video::TestPatternSource pattern;
  auto b = PixelBuffer::create(f, 640, 480, padding);
  pattern.render(*b, 3);
  return b;
}

void BM_PackPaddedNv12(benchmark::State& state) {
  auto b = frame(PixelFormat::NV12, 64);
  for (auto _ : state) benchmark::DoNotOptimize(b->packedBytes());
}
BENCHMARK(BM_PackPaddedNv12);

void BM_BgraToNv12(benchmark::State& state) {
  auto b = frame(PixelFormat::BGRA);
  for (auto _ : state) benchmark::DoNotOptimize(platform::video::toNv12(*b));
}
BENCHMARK(BM_BgraToNv12);

void BM_Nv12ToBgra(benchmark::State& state) {
  auto b = frame(PixelFormat::NV12);
  for (auto _ : state) benchmark::DoNotOptimize(platform::video::toBgra(*b));
}
BENCHMARK(BM_Nv12ToBgra);

void BM_RotateNv12(benchmark::State& state) {
  auto b = frame(PixelFormat::NV12);
  for (auto _ : state) benchmark::DoNotOptimize(platform::video::rotate(*b, 90));
}
BENCHMARK(BM_RotateNv12);

}  // namespace
