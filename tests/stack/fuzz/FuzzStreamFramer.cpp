// Feeds arbitrary bytes to a bounded stream framer in chunks whose sizes
// come from the input itself, and parses every message it cuts. However the
// stream is cut, the framer cuts the same messages: those it gives before it
// stops (an error, a refused append) are the first ones a framer given the
// whole stream at once cuts, and all of them when it never stops. A ping
// (double CRLF between messages) is seen however it is cut, too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stack/sip/Message.h"
#include "stack/sip/StackLog.h"
#include "stack/sip/StreamFramer.h"

namespace {

std::vector<std::string> wholeStream(const char* bytes, size_t size, bool* pinged) {
  stack::StreamFramer framer(size + 4096);
  std::vector<std::string> messages;
  if (!framer.append(bytes, size)) __builtin_trap();
  std::string message;
  while (true) {
    stack::StreamFramer::Result result = framer.next(message);
    if (framer.takePing()) *pinged = true;
    if (result != stack::StreamFramer::Result::kMessage) break;
    messages.push_back(message);
  }
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  if (size == 0) return 0;
  stack::StreamFramer framer(4096);
  size_t chunk = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  std::vector<std::string> cut;
  bool stopped = false;
  bool pinged = false;
  while (left > 0 && !stopped) {
    size_t n = chunk < left ? chunk : left;
    if (!framer.append(bytes, n)) {
      stopped = true;  // a transport closes here
      break;
    }
    bytes += n;
    left -= n;
    std::string message;
    while (true) {
      stack::StreamFramer::Result result = framer.next(message);
      if (framer.takePing()) pinged = true;
      if (result == stack::StreamFramer::Result::kError) {
        stopped = true;
        break;
      }
      if (result == stack::StreamFramer::Result::kNeedMore) break;
      cut.push_back(message);
      (void)stack::Message::parse(message.data(), message.size());
    }
  }
  bool wholePinged = false;
  std::vector<std::string> whole = wholeStream(reinterpret_cast<const char*>(data + 1), size - 1, &wholePinged);
  if (cut.size() > whole.size() || (!stopped && cut.size() != whole.size())) __builtin_trap();
  if (!stopped && pinged != wholePinged) __builtin_trap();  // a cut made or unmade a ping
  for (size_t i = 0; i < cut.size(); ++i)
    if (cut[i] != whole[i]) __builtin_trap();  // a chunk boundary changed where a message ends
  return 0;
}
