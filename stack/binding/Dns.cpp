/*
 * Looks up SIP servers and ENUM numbers through the system's resolver library. Each public lookup
 * makes its own Resolver, sends a query, and hands the raw answer to a parser that also works on
 * plain bytes. NAPTR results come back sorted and lead either to an SRV lookup or to a rewrite
 * rule that turns a phone number into a URI. Failures of any kind end in an empty result, and the
 * first usable record wins.
 */
#include "stack/binding/Dns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <regex.h>
#include <resolv.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "stack/sip/StackLog.h"

namespace binding {
namespace {

// One resolver state per call, pointed at our servers when there are any.
class Resolver {
 public:
  explicit Resolver(const std::vector<std::string>& servers) {
    std::memset(&state_, 0, sizeof state_);
    // Loads the system's own settings, which stay in force when no servers are given or none of
    // them can be used.
    ok_ = res_ninit(&state_) == 0;
    if (!ok_ || servers.empty()) return;
    int count = 0;
    for (const std::string& entry : servers) {
      if (count >= MAXNS) break;
      std::string ip = entry;
      uint16_t port = 53;
      size_t colon = entry.rfind(':');
      if (colon != std::string::npos && entry.find(':') == colon) {
        ip = entry.substr(0, colon);
        port = static_cast<uint16_t>(std::atoi(entry.c_str() + colon + 1));
      }
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) continue;
      state_.nsaddr_list[count++] = addr;
    }
    if (count) state_.nscount = count;
    // Short waits and few tries, which apply when the caller named servers.
    state_.retry = 2;
    state_.retrans = 1;
  }
  ~Resolver() {
    if (ok_) res_nclose(&state_);
  }
  // The raw answer for `name` and `type` into `answer`; its length, or 0.
  size_t query(const std::string& name, int type) {
    if (!ok_) return 0;
    int length = res_nquery(&state_, name.c_str(), ns_c_in, type, answer_, sizeof answer_);
    if (length < 0) return 0;
    // A truncated answer reports the length the server meant to send.
    return std::min(static_cast<size_t>(length), sizeof answer_);
  }
  // The buffer is reused by the next query, so callers copy what they need first. dnsNaptrSrv can
  // query SRV inside its loop because the NAPTR fields are already strings.
  const unsigned char* answer() const { return answer_; }

 private:
  struct __res_state state_;
  bool ok_ = false;
  unsigned char answer_[4096];
};

// The answer records of type `type` in `answer`; false when it does not
// parse or holds none.
bool answerRecords(const unsigned char* answer, size_t size, int type, std::vector<ns_rr>* records, ns_msg* message) {
  if (!answer || size == 0 || size > 65535 || ns_initparse(answer, static_cast<int>(size), message) != 0) {
    return false;
  }
  int count = ns_msg_count(*message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    // A malformed record ends the walk, but the ones read before it still count.
    if (ns_parserr(message, ns_s_an, i, &record) != 0) break;
    // Answers can also hold other types, such as a CNAME on the way. The records kept point into
    // `answer`, which must outlive them.
    if (ns_rr_type(record) == type) records->push_back(record);
  }
  return !records->empty();
}

// Reads one character-string (length byte and text) at `p`.
bool readString(const unsigned char*& p, const unsigned char* end, std::string* out) {
  // The length must fit in what follows its own byte: with 3 bytes left, a length of 2 passes and
  // 3 fails.
  if (p >= end || *p > end - p - 1) return false;
  out->assign(reinterpret_cast<const char*>(p + 1), *p);
  p += 1 + *p;
  return true;
}

std::vector<DnsNaptr> naptrRecords(Resolver& resolver, const std::string& name) {
  size_t size = resolver.query(name, ns_t_naptr);
  return dnsParseNaptr(resolver.answer(), size);
}

std::string srvWith(Resolver& resolver, const std::string& service, uint16_t* port) {
  size_t size = resolver.query(service, ns_t_srv);
  return dnsParseSrv(resolver.answer(), size, port);
}

}  // namespace

std::vector<DnsNaptr> dnsParseNaptr(const unsigned char* answer, size_t size) {
  std::vector<DnsNaptr> out;
  std::vector<ns_rr> records;
  ns_msg message;
  if (!answerRecords(answer, size, ns_t_naptr, &records, &message)) return out;
  for (const ns_rr& record : records) {
    const unsigned char* p = ns_rr_rdata(record);
    const unsigned char* end = p + ns_rr_rdlen(record);
    if (end - p < 4) continue;
    DnsNaptr n;
    n.order = static_cast<uint16_t>(ns_get16(p));
    n.preference = static_cast<uint16_t>(ns_get16(p + 2));
    p += 4;
    if (!readString(p, end, &n.flags) || !readString(p, end, &n.service) || !readString(p, end, &n.regexp)) continue;
    if (p >= end) continue;
    char replacement[NS_MAXDNAME];
    // The name may be compressed, pointing back to any earlier part of the message, so the whole
    // message is passed along.
    if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), p, replacement, sizeof replacement) < 0) continue;
    n.replacement = replacement;
    out.push_back(n);
  }
  // Lower order comes first, then lower preference; equal records keep the order of the answer.
  std::stable_sort(out.begin(), out.end(), [](const DnsNaptr& a, const DnsNaptr& b) {
    return a.order != b.order ? a.order < b.order : a.preference < b.preference;
  });
  return out;
}

std::string dnsParseSrv(const unsigned char* answer, size_t size, uint16_t* port) {
  std::vector<ns_rr> records;
  ns_msg message;
  if (!answerRecords(answer, size, ns_t_srv, &records, &message)) return {};
  std::string best;
  // Above any 16-bit priority, and the weight starts below 0, so the first valid record is taken
  // even with weight 0.
  int bestPriority = 1 << 17;
  int bestWeight = -1;
  for (const ns_rr& record : records) {
    const unsigned char* p = ns_rr_rdata(record);
    // Six bytes of priority, weight and port, plus at least one byte of name.
    if (ns_rr_rdlen(record) < 7) continue;
    int priority = ns_get16(p);
    int weight = ns_get16(p + 2);
    uint16_t recordPort = static_cast<uint16_t>(ns_get16(p + 4));
    char target[NS_MAXDNAME];
    if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), p + 6, target, sizeof target) < 0) continue;
    // Lowest priority wins, then highest weight, with no random spread: of 10/5, 10/20 and 20/90
    // the second is chosen. On a full tie the earlier record stays.
    if (priority < bestPriority || (priority == bestPriority && weight > bestWeight)) {
      bestPriority = priority;
      bestWeight = weight;
      best = target;
      if (port) *port = recordPort;
    }
  }
  return best;
}

namespace {
// glibc expands every interval ("x{m,n}") into copies while compiling, so
// nested ones multiply: "(.{1,255}){1,255}" takes seconds and
// "((.{1,255}){1,255}){1,255}" gigabytes. The pattern comes from whoever
// answers the DNS query, so intervals are held to small counts (real ENUM
// records use none, or "{n}" for a few digits).
bool intervalsAreSmall(const std::string& pattern) {
  // The product runs over all intervals, nested or not, so it is an upper bound. "(.{1,32}){1,32}"
  // reaches 1024 and passes; a further "{1,2}" makes 2048 and is refused.
  constexpr unsigned long kMaxCount = 32, kMaxProduct = 1024;
  unsigned long product = 1;
  bool inBracket = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (inBracket) {
      if (c == ']') inBracket = false;
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      inBracket = true;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;  // "[]...]" holds a ']'
    } else if (c == '{') {
      unsigned long largest = 0, value = 0;
      size_t j = i + 1;
      for (; j < pattern.size() && (std::isdigit(static_cast<unsigned char>(pattern[j])) || pattern[j] == ','); ++j) {
        if (pattern[j] == ',') {
          value = 0;
          continue;
        }
        // Held at 33, just over the limit, so a long row of digits can't overflow.
        value = std::min(value * 10 + static_cast<unsigned long>(pattern[j] - '0'), kMaxCount + 1);
        largest = std::max(largest, value);
      }
      if (largest > kMaxCount) return false;
      // Counts "{0}" as 1; a product of 0 would hide every interval after it.
      product *= std::max(largest, 1ul);
      if (product > kMaxProduct) return false;
      // Steps back to the last character read, so the loop goes on at the one that ended the
      // count.
      i = j - 1;
    }
  }
  return true;
}
}  // namespace

std::string dnsApplyEnumRegexp(const std::string& regexp, const std::string& e164) {
  // regexp is "<delim>pattern<delim>replacement<delim>flags".
  if (regexp.size() < 3) return {};
  char delim = regexp[0];
  size_t second = regexp.find(delim, 1);
  size_t third = second == std::string::npos ? std::string::npos : regexp.find(delim, second + 1);
  if (third == std::string::npos) return {};
  std::string pattern = regexp.substr(1, second - 1);
  std::string replacement = regexp.substr(second + 1, third - second - 1);
  // regcomp stops at a NUL, so it would compile a different pattern from the one checked below.
  if (pattern.find('\0') != std::string::npos) return {};
  if (!intervalsAreSmall(pattern)) {
    STACK_WARN("ENUM regexp with too large repeat counts refused: '%s'", regexp.c_str());
    return {};
  }
  // The subject starts with one "+", whether or not the number came with it.
  std::string subject = "+" + (e164.find('+') == 0 ? e164.substr(1) : e164);
  regex_t expression;
  if (regcomp(&expression, pattern.c_str(), REG_EXTENDED) != 0) {
    STACK_WARN("Unusable ENUM regexp '%s'", regexp.c_str());
    return {};
  }
  regmatch_t groups[10];
  bool matched = regexec(&expression, subject.c_str(), 10, groups, 0) == 0;
  // Freed before the early return; the groups are offsets into `subject` and stay valid.
  regfree(&expression);
  if (!matched) return {};
  // The replacement with \1..\9 taken from the match.
  std::string uri;
  // For "4930" the subject is "+4930". With pattern "^\+49(.*)$" and replacement "sip:\1@host",
  // group 1 is "30" and the result is "sip:30@host".
  for (size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c == '\\' && i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
      int group = replacement[++i] - '0';
      // A group that took no part in the match has offset -1 and adds nothing.
      if (groups[group].rm_so >= 0 && groups[group].rm_eo >= groups[group].rm_so) {
        uri.append(subject, static_cast<size_t>(groups[group].rm_so),
                   static_cast<size_t>(groups[group].rm_eo - groups[group].rm_so));
      }
    } else {
      uri += c;
    }
  }
  return uri;
}

std::string dnsSrv(const std::vector<std::string>& servers, const std::string& service, uint16_t* port) {
  Resolver resolver(servers);
  return srvWith(resolver, service, port);
}

std::string dnsNaptrSrv(const std::vector<std::string>& servers, const std::string& domain, const std::string& service,
                        uint16_t* port) {
  Resolver resolver(servers);
  // Flag "s" means the replacement names an SRV record. One that gives no host is passed over for
  // the next in order.
  for (const DnsNaptr& n : naptrRecords(resolver, domain)) {
    if (strcasecmp(n.service.c_str(), service.c_str()) != 0 || strcasecmp(n.flags.c_str(), "s") != 0) continue;
    std::string host = srvWith(resolver, n.replacement, port);
    if (!host.empty()) return host;
  }
  return {};
}

std::string dnsEnum(const std::vector<std::string>& servers, const std::string& service, const std::string& e164,
                    const std::string& domain) {
  std::string name;
  // Builds the ENUM name from the digits in reverse: "+4930" with domain "e164.arpa" gives
  // "0.3.9.4.e164.arpa". Other characters are skipped.
  for (auto it = e164.rbegin(); it != e164.rend(); ++it) {
    if (*it >= '0' && *it <= '9') {
      name += *it;
      name += '.';
    }
  }
  if (name.empty()) return {};
  name += domain;
  Resolver resolver(servers);
  for (const DnsNaptr& n : naptrRecords(resolver, name)) {
    if (strcasecmp(n.service.c_str(), service.c_str()) != 0 || strcasecmp(n.flags.c_str(), "u") != 0) continue;
    // Flag "u" means the rule itself yields the URI. A rule that does not match or can't be used
    // leaves the next record its turn.
    std::string uri = dnsApplyEnumRegexp(n.regexp, e164);
    if (!uri.empty()) return uri;
  }
  return {};
}

}  // namespace binding
