// Arbitrary bytes as DNS answers: NAPTR and SRV record reading, and the
// ENUM rewrite of each NAPTR regexp found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stack/binding/Dns.h"
#include "stack/sip/StackLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  uint16_t port = 0;
  (void)binding::dnsParseSrv(data, size, &port);
  for (const binding::DnsNaptr& naptr : binding::dnsParseNaptr(data, size)) {
    (void)binding::dnsApplyEnumRegexp(naptr.regexp, "+441632960083");
  }
  return 0;
}
