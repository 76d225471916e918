// The rules of a message's start line: a status line's version and code, a
// request line's method, Request-URI and version.
#include <string_view>

#include "stack/sip/SipGrammar.h"
#include "stack/sip/SipMessageRules.h"
#include "stack/sip/Text.h"

namespace stack::grammar {
namespace {

// "SIP/2.0" (any case) is ours; another "SIP/x.y" is a version we do not
// speak; anything else is not a version at all.
enum class Version { kOurs, kOther, kBad };

Version readVersion(std::string_view text) {
  if (!startsWithSip(text)) return Version::kBad;
  const std::string_view number = text.substr(4);
  const size_t dot = number.find('.');
  if (dot == std::string_view::npos || !readNumber(number.substr(0, dot), 1000000, nullptr) ||
      !readNumber(number.substr(dot + 1), 1000000, nullptr)) {
    return Version::kBad;
  }
  return number == "2.0" ? Version::kOurs : Version::kOther;
}

// A URI scheme: a letter, then letters, digits, '+', '-' and '.'.
bool isScheme(std::string_view scheme) {
  if (scheme.empty() || !isAlpha(scheme[0])) return false;
  for (char c : scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// True when a sip or sips URI carries headers ("?name=value" after its
// host): a '?' after the userinfo's '@' (a user part may hold one), or
// anywhere in a URI without userinfo.
bool hasUriHeaders(std::string_view uri) {
  const size_t at = uri.find('@');
  return uri.find('?', at == std::string_view::npos ? 0 : at) != std::string_view::npos;
}

Fault requestUriFault(std::string_view uri) {
  if (uri.empty()) return Fault::kBadRequestUri;
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || !isScheme(uri.substr(0, colon))) return Fault::kBadRequestUri;
  if (!hasOnlyUriChars(uri)) return Fault::kUnescapedRequestUri;
  // RFC 3261 19.1.1: headers have no place in a Request-URI (RFC 4475
  // 3.1.2.11 asks for 400).
  const std::string scheme = asciiLower(uri.substr(0, colon));
  if ((scheme == "sip" || scheme == "sips") && hasUriHeaders(uri)) return Fault::kBadRequestUri;
  return Fault::kNone;
}

// Status-Line = SIP-Version SP Status-Code SP Reason-Phrase; `space` is
// the first space.
Fault statusLineFault(std::string_view line, size_t space) {
  if (readVersion(line.substr(0, space)) != Version::kOurs) return Fault::kUnsupportedVersion;
  const std::string_view rest = line.substr(space + 1);
  const std::string_view code = rest.substr(0, rest.find(' '));
  uint64_t status = 0;
  if (code.size() != 3 || !readNumber(code, 999, &status) || status < 100 || status > 699) {
    return Fault::kBadStatusCode;
  }
  return Fault::kNone;
}

// Request-Line = Method SP Request-URI SP SIP-Version, with exactly the
// two single spaces: a URI with white space in it is refused rather than
// guessed at. `first` and `last` are the first and last spaces.
Fault requestLineFault(std::string_view line, size_t first, size_t last) {
  if (last == first || last + 1 >= line.size()) return Fault::kBadRequestLine;
  switch (readVersion(line.substr(last + 1))) {
    case Version::kBad:
      return Fault::kBadRequestLine;
    case Version::kOther:
      return Fault::kVersionNotSupported;
    case Version::kOurs:
      break;
  }
  if (!isToken(line.substr(0, first))) return Fault::kBadMethod;
  return requestUriFault(line.substr(first + 1, last - first - 1));
}

}  // namespace

Fault startLineFault(std::string_view line, std::string_view* method) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return Fault::kBadStartLine;
  if (startsWithSip(line)) return statusLineFault(line, first);
  *method = line.substr(0, first);
  return requestLineFault(line, first, line.rfind(' '));
}

}  // namespace stack::grammar
