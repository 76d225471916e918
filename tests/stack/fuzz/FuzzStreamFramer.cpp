// Feeds arbitrary bytes to a bounded stream framer in chunks whose sizes
// come from the input itself, and parses every message it cuts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stack/sip/Message.h"
#include "stack/sip/StackLog.h"
#include "stack/sip/StreamFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  if (size == 0) return 0;
  stack::StreamFramer framer(4096);
  size_t chunk = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  while (left > 0) {
    size_t n = chunk < left ? chunk : left;
    if (!framer.append(bytes, n)) return 0;  // a transport closes here
    bytes += n;
    left -= n;
    std::string message;
    while (true) {
      stack::StreamFramer::Result result = framer.next(message);
      if (result == stack::StreamFramer::Result::kError) return 0;
      if (result == stack::StreamFramer::Result::kNeedMore) break;
      (void)stack::Message::parse(message.data(), message.size());
    }
  }
  return 0;
}
