// Frame reassembly: whatever chunks arrive, the reassembler stays within its
// bounds and every command it completes fits its limit; and any text framed
// by the client comes out of the reassembler unchanged.
//
// Input: records of a 2-byte big-endian length and that many bytes, each one
// ZeroMQ message as the relay would receive it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "whiteboard/WhiteboardFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kLimit = 64 * 1024;
  constexpr size_t kPending = 8;
  wbframe::FrameReassembler r(kLimit, kPending);
  size_t at = 0;
  while (at + 2 <= size) {
    size_t length = (size_t(data[at]) << 8) | data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    auto result = r.push(std::string(reinterpret_cast<const char*>(data + at), length));
    at += length;
    if (r.pending() > kPending) std::abort();
    if (result.kind == wbframe::FrameReassembler::Result::Kind::kComplete && result.body.size() > kLimit) std::abort();
  }

  // The whole input as a command text: framed and joined again, unchanged.
  std::string text(reinterpret_cast<const char*>(data), size);
  wbframe::FrameReassembler round(1 << 20, 1);
  std::string body;
  bool complete = false;
  for (const auto& message : wbframe::encodeCommand(text, wbframe::makeTag(1700000000000))) {
    auto result = round.push(message);
    if (result.kind == wbframe::FrameReassembler::Result::Kind::kRefused) std::abort();
    if (result.kind == wbframe::FrameReassembler::Result::Kind::kComplete) {
      body = result.body;
      complete = true;
    }
  }
  if (!complete || body != text) std::abort();
  return 0;
}
