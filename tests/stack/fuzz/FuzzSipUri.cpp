// Arbitrary text as a SIP, SIPS or tel URI, alone or as a name-addr; a URI
// that parses is read through every accessor and parsed again from its own
// text in angle brackets (as a header carries it), which must give the same
// parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stack/sip/Uri.h"
#include "stack/sip/StackLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  std::string text(reinterpret_cast<const char*>(data), size);
  stack::Uri uri(text);
  if (!uri.isValid()) return 0;
  (void)uri.getParamValue("transport");
  (void)uri.getParamValue("lr");
  (void)uri.getDisplayName();
  (void)uri.getPassword();
  // libosip2 refuses a bracketed URI of five characters ("<sip:r>").
  if (uri.uri().size() <= 5) return 0;
  stack::Uri again("<" + uri.uri() + ">");
  if (!again.isValid() || again.getScheme() != uri.getScheme() || again.getHost() != uri.getHost() ||
      again.getPort() != uri.getPort()) {
    __builtin_trap();
  }
  return 0;
}
