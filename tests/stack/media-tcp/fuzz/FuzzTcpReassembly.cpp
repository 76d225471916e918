// TCP reassembly: however the byte stream is cut into reads, the same
// packets come out in the same order, none longer than the framing allows,
// and the queue's bookkeeping stays within its ring.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stack/media/RtpTcpFraming.h"
#include "stack/sip/StackLog.h"

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

void check(const media::TcpReassembly& q) {
  if (q.size() < 0 || q.size() > q.capacity() || q.begin() < 0 || q.begin() >= q.capacity() || q.end() < 0 ||
      q.end() >= q.capacity() || q.capacity() > media::TcpReassembly::kMaxStored)
    std::abort();
}

void drain(media::TcpReassembly& q, Packets* out) {
  while (auto p = q.next()) {
    if (p->size() > media::kTcpMaxFramePayload) std::abort();
    out->emplace_back(p->begin(), p->end());
  }
  check(q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  if (size < 1 || size > 60000) return 0;
  // The first byte picks the read sizes, the rest is the stream.
  uint8_t seed = data[0];
  const uint8_t* stream = data + 1;
  size_t length = size - 1;

  media::TcpReassembly whole;
  Packets expected;
  if (!whole.append(stream, length)) std::abort();
  drain(whole, &expected);

  media::TcpReassembly split;
  Packets got;
  size_t at = 0, step = 0;
  while (at < length) {
    size_t n = 1 + (static_cast<size_t>(seed) * 7919u + step++ * 104729u) % 1500u;
    if (n > length - at) n = length - at;
    if (!split.append(stream + at, n)) std::abort();
    drain(split, &got);
    at += n;
  }
  if (got != expected) std::abort();
  if (split.size() != whole.size()) std::abort();
  return 0;
}
