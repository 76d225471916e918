// The audio jitter buffer under arbitrary packet streams: payload types
// that switch decoders (and the resampler's input rate) mid-stream, any
// sequence and timestamp steps, payloads of any bytes and length, and
// reads of any length in between. Its buffers are reused from packet to
// packet; a read must fill exactly what it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stack/media/Codec.h"
#include "stack/media/JitterCore.h"

using namespace media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<CodecPlugin> negotiated = [] {
    std::vector<CodecPlugin> v;
    for (const CodecPlugin* c :
         {&codecs::pcmu(), &codecs::pcma(), &codecs::g722(), &codecs::opus48(), &codecs::opus16(), &codecs::speexWb()})
      if (c->create) v.push_back(*c);
    return v;
  }();
  if (size < 1 || negotiated.empty()) return 0;
  static const int kRates[] = {8000, 16000, 32000, 48000};
  const int outRate = kRates[data[0] % 4];
  JitterCore core([](int pt) { return JitterCore::decoderFrom(negotiated, pt); });
  core.open(outRate, 20);
  RtpHeader h;
  std::vector<int16_t> out;
  // Each record: type (1), sequence step (1), timestamp step (1), payload
  // length (1), the payload, then the samples to read in tenths of 10 ms.
  size_t i = 1;
  while (i + 5 <= size) {
    h.payloadType = negotiated[data[i] % negotiated.size()].payloadType;
    h.sequence = static_cast<uint16_t>(h.sequence + data[i + 1] - 8);
    h.timestamp += static_cast<uint32_t>(data[i + 2]) * 80u;
    const size_t length = data[i + 3];
    i += 4;
    const size_t take = length < size - i ? length : size - i;
    core.put(data + i, take, h);
    i += take;
    if (i >= size) break;
    const size_t samples = static_cast<size_t>(data[i++] % 40) * static_cast<size_t>(outRate) / 1000;
    out.assign(samples + 1, 0x5a5a);
    core.get(out.data(), samples);
    if (out[samples] != 0x5a5a) __builtin_trap();  // written past what was asked
  }
  return 0;
}
