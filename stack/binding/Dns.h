// DNS look-ups of the stack through libresolv: SRV, NAPTR followed by SRV,
// and ENUM (RFC 6116). `servers` are "ip" or "ip:port" entries that replace
// the system resolvers when not empty. Blocking; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace binding {

// Target host of the best SRV record of `service` ("_sip._udp.example.com");
// "" when there is none. `port` receives its port.
std::string dnsSrv(const std::vector<std::string>& servers, const std::string& service, uint16_t* port);
// NAPTR of `domain` for `service` ("SIP+D2U"), then SRV of its replacement.
std::string dnsNaptrSrv(const std::vector<std::string>& servers, const std::string& domain, const std::string& service,
                        uint16_t* port);
// The URI an ENUM NAPTR record of `e164` under `domain` maps to, for
// `service` ("E2U+SIP"); "" when none applies.
std::string dnsEnum(const std::vector<std::string>& servers, const std::string& service, const std::string& e164,
                    const std::string& domain);

// Reading of raw answers, as the look-ups above receive them; they take any
// bytes (a broken or hostile answer yields nothing).
struct DnsNaptr {
  uint16_t order = 0;
  uint16_t preference = 0;
  std::string flags, service, regexp, replacement;
};
// The NAPTR records of `answer`, best (lowest order, then preference) first.
std::vector<DnsNaptr> dnsParseNaptr(const unsigned char* answer, size_t size);
// Target of the best SRV record of `answer` (lowest priority, then highest
// weight); "" when there is none. `port` receives its port.
std::string dnsParseSrv(const unsigned char* answer, size_t size, uint16_t* port);
// The URI a NAPTR "regexp" field ("!pattern!replacement!") makes of `e164`;
// "" when it does not apply.
std::string dnsApplyEnumRegexp(const std::string& regexp, const std::string& e164);

}  // namespace binding
