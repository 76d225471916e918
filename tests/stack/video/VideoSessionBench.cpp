// The receiving hot path: packets into the video jitter buffer and whole
// pictures out, in order and with reordering inside each picture; and the
// per-picture conversions of both paths.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "stack/media/video/VideoConvert.h"
#include "stack/media/video/VideoJitterBuffer.h"

namespace {

// Times packets going into one jitter buffer and pictures coming out. The packets and their
// payloads are built once before the timed loop; each pass only rewrites the headers, puts one
// picture's packets and then pops until nothing more comes out, so the buffer's state carries over
// from picture to picture.
void run(benchmark::State& state, bool reorder) {
  const int perPicture = static_cast<int>(state.range(0));
  media::VideoJitterBuffer jb(100);
  uint16_t seq = 0;
  uint32_t ts = 0;
  int64_t now = 0;
  std::vector<media::RtpPacket> picture(static_cast<size_t>(perPicture));
  for (auto& p : picture) p.payload.assign(900, 0x55);
  size_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < perPicture; ++i) {
      auto& p = picture[static_cast<size_t>(i)];
      // The cast keeps numbering modulo 65536: with seq at 65535, packet 1 gets number 0.
      p.header.sequence = static_cast<uint16_t>(seq + i);
      p.header.timestamp = ts;
      p.header.marker = i == perPicture - 1;
    }
    // Headers are already set, so the packets go in as 1, 0, 2 and so on; in a picture of two the
    // marker packet arrives first.
    if (reorder && perPicture > 1) std::swap(picture[0], picture[1]);
    for (const auto& p : picture) benchmark::DoNotOptimize(jb.put(p, now));
    while (auto f = jb.pop(now)) frames += f->packets.size() ? 1 : 0;
    if (reorder && perPicture > 1) std::swap(picture[0], picture[1]);
    seq = static_cast<uint16_t>(seq + perPicture);
    // 3000 ticks of a 90 kHz clock are one picture at 30 a second, matching the 33 ms step below.
    ts += 3000;
    now += 33;
  }
  // Items are packets, so rates compare across picture sizes.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * perPicture);
  // A total over the run, counting only popped pictures that hold packets.
  state.counters["pictures"] = static_cast<double>(frames);
}

void BM_JitterInOrder(benchmark::State& state) { run(state, false); }
void BM_JitterReordered(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_JitterInOrder)->Arg(1)->Arg(8)->Arg(40);
// No Arg(1): a single packet has nothing to swap with.
BENCHMARK(BM_JitterReordered)->Arg(8)->Arg(40);

// The per-picture conversions of the sending and receiving paths at VGA.
namespace {

// The source picture is made outside the loop, so its allocation is not timed.
void BM_CameraNv12ToI420(benchmark::State& state) {
  media::VideoFrame nv12 = media::VideoFrame::make(media::PixelFormat::kNV12, 640, 480);
  for (auto _ : state) benchmark::DoNotOptimize(media::toI420(nv12));
}

void BM_RotateI420By90(benchmark::State& state) {
  media::VideoFrame i420 = media::VideoFrame::make(media::PixelFormat::kI420, 640, 480);
  for (auto _ : state) benchmark::DoNotOptimize(media::rotateI420(i420, 90));
}

void BM_I420ToDisplayBgra(benchmark::State& state) {
  media::VideoFrame i420 = media::VideoFrame::make(media::PixelFormat::kI420, 640, 480);
  for (auto _ : state) benchmark::DoNotOptimize(media::fromI420(i420, media::PixelFormat::kBGRA));
}

}  // namespace

BENCHMARK(BM_CameraNv12ToI420);
BENCHMARK(BM_RotateI420By90);
BENCHMARK(BM_I420ToDisplayBgra);
