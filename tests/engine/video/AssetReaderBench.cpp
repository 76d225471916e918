// The hardware path's per-frame packetising: a 20 kB IDR slice into FU-A
// packets.
#include <benchmark/benchmark.h>

#include "engine/media/iOSAssetReader.h"

namespace {

void BM_PacketiseIdrSlice(benchmark::State& state) {
  iOSAssetReader reader(640, 480, 512, 15, 66);
  std::vector<uint8_t> unit(20000, 0x5A);
  unit[0] = 0x65;
  unit[1] = 0x88;
  size_t bytes = 0;
  const iOSAssetReader::PacketHandler handler = [&](const uint8_t*, size_t n, unsigned, bool) { bytes += n; };
  for (auto _ : state) reader.sendUnitForTesting(unit.data(), unit.size(), true, handler);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_PacketiseIdrSlice);

}  // namespace
