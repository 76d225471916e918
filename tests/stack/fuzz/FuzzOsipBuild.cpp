// Builds arbitrary bytes both ways a received message may take: where the
// direct build from the walk's cuts takes a text, libosip2's parse
// (parseOsipMessage) must take it too and make the same message (serialised
// byte for byte, generic headers and bodies alike). The bytes are built alone, and after a start
// line and the headers every request needs, as header lines and a body:
// most bytes alone are refused by the walk and never reach the build. Each
// text ends at an unreadable page, so a read past its end faults.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stack/sip/StackLog.h"
#include "tests/stack/GuardedPages.h"
#include "tests/stack/OsipBuildCompare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kHead =
      "MESSAGE sip:a@example.com SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:b@example.com>;tag=1\r\n"
      "To: <sip:a@example.com>\r\nCall-ID: x@y\r\nCSeq: 1 MESSAGE\r\n";
  stack::setDebugLevel(0);
  static stack::GuardedPages pages;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (kHead.size() + size > stack::GuardedPages::kReadable) return 0;
  if (!stack::compareBuilds(pages.place(input, 0)).difference.empty()) __builtin_trap();
  const std::string headed = kHead + std::string(input);
  if (!stack::compareBuilds(pages.place(headed, 0)).difference.empty()) __builtin_trap();
  return 0;
}
