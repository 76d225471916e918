// The framing hot path of media over TCP: the sender's frame header and
// copy in front of each RTP packet, and the receiver cutting reads back into
// packets, for one packet per read and for many packets per 64 KiB read.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "stack/media/RtpTcpFraming.h"

namespace media {
namespace {

std::vector<uint8_t> packet(size_t size) {
  std::vector<uint8_t> p(size, 0x55);
  p[0] = 0x80;
  return p;
}

void BM_FramePacket(benchmark::State& state) {
  auto p = packet(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> scratch;
  for (auto _ : state) {
    size_t total = p.size() + kTcpFrameHeaderSize;
    if (scratch.size() < total) scratch.resize(total);
    trtp_tcp_frame_header(static_cast<uint16_t>(p.size()), scratch.data());
    std::memcpy(scratch.data() + kTcpFrameHeaderSize, p.data(), p.size());
    benchmark::DoNotOptimize(scratch.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FramePacket)->Arg(172)->Arg(1400);

// range(0): packet size; range(1): bytes per read (the stream is cut at
// that size regardless of frame boundaries).
void BM_Reassemble(benchmark::State& state) {
  auto p = packet(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> stream;
  while (stream.size() < (1u << 20)) {
    uint8_t h[kTcpFrameHeaderSize];
    trtp_tcp_frame_header(static_cast<uint16_t>(p.size()), h);
    stream.insert(stream.end(), h, h + kTcpFrameHeaderSize);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  auto read = static_cast<size_t>(state.range(1));
  TcpReassembly q;
  size_t at = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    size_t n = std::min(read, stream.size() - at);
    q.append(stream.data() + at, n);
    at = at + n == stream.size() ? 0 : at + n;
    while (auto got = q.next()) {
      benchmark::DoNotOptimize(got->data());
      ++packets;
    }
    if (at == 0) q.clear();
  }
  state.SetItemsProcessed(packets);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(read));
}
BENCHMARK(BM_Reassemble)
    ->Args({172, 176})
    ->Args({172, 65536})
    ->Args({1400, 1404})
    ->Args({1400, 1000})
    ->Args({1400, 65536});

}  // namespace
}  // namespace media
