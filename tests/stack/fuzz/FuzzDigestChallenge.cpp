// A challenge header value from the network (WWW-Authenticate or
// Proxy-Authenticate): parsed, ranked and, when it can be answered,
// answered. The answer must stay one well-formed header value whatever the
// challenge held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stack/sip/DigestAuth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  auto challenge = stack::parseDigestChallenge(value);
  if (!challenge) return 0;
  (void)stack::strongestChallenge(std::vector<stack::DigestChallenge>{*challenge, *challenge});
  auto answer = stack::digestAnswer(*challenge, "REGISTER", "sip:example.org", {"alice", "pw", {}}, 1, "0a4f113b");
  if (!answer) return 0;
  size_t quotes = 0;
  for (char c : *answer) {
    if (c == '\r' || c == '\n' || c == '\0' || c == '\\') {
      std::fprintf(stderr, "answer breaks the header: %s\n", answer->c_str());
      std::abort();
    }
    if (c == '"') ++quotes;
  }
  if (quotes % 2 != 0) {
    std::fprintf(stderr, "unbalanced quotes in the answer: %s\n", answer->c_str());
    std::abort();
  }
  return 0;
}
