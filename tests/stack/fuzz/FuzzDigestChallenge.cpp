// Arbitrary WWW-Authenticate / Proxy-Authenticate values: the challenge
// reader, and the answer built from whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stack/sip/DigestAuth.h"
#include "stack/sip/StackLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  std::string value(reinterpret_cast<const char*>(data), size);
  std::optional<stack::DigestChallenge> challenge = stack::parseDigestChallenge(value);
  if (!challenge) return 0;
  stack::Credentials credentials{"alice", "secret"};
  (void)stack::digestAnswer(*challenge, "REGISTER", "sip:example.com", credentials, 1, "0a4f113b");
  return 0;
}
