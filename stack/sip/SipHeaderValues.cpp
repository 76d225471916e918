// The rules of header values: addresses (From, To, Contact), CSeq, the
// numbers (Content-Length, Max-Forwards, Expires) and dates; and, for a
// message libosip2 refused, the header whose own parser refuses its value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <osipparser2/osip_parser.h>

#include "stack/sip/SipGrammar.h"
#include "stack/sip/SipMessageRules.h"

namespace stack {
namespace grammar {

bool readNumber(std::string_view text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (max - digit) / 10) return false;  // value * 10 + digit > max, without overflowing
    value = value * 10 + digit;
  }
  if (out) *out = value;
  return true;
}

namespace {

constexpr uint64_t kMaxCSeq = 2147483647;   // 2^31 - 1
constexpr uint64_t kMaxDelta = 4294967295;  // 2^32 - 1
constexpr uint64_t kMaxHops = 255;
constexpr uint64_t kMaxLength = UINT64_MAX / 10;  // any length; the message's size is checked apart

// Calls `visit` on each comma-separated item of a header value (commas
// inside quotes or angle brackets kept) until it returns true; true then.
template <typename Visit>
bool forEachItem(std::string_view value, Visit visit) {
  bool quoted = false;
  bool bracket = false;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      bracket = true;
    } else if (c == '>') {
      bracket = false;
    } else if (c == ',' && !bracket) {
      if (visit(trimSpace(value.substr(start, i - start)))) return true;
      start = i + 1;
    }
  }
  return visit(trimSpace(value.substr(start)));
}

// The comma-separated items of a header value, as forEachItem cuts them.
std::vector<std::string_view> listItems(std::string_view value) {
  std::vector<std::string_view> out;
  forEachItem(value, [&out](std::string_view item) {
    out.push_back(item);
    return false;
  });
  return out;
}

// True when an unquoted name before the '<' holds a ':'. No display name
// may (it is tokens or a quoted string), and libosip2 then reads the whole
// value as the URI, '<' and all, instead of the bracketed one checked here.
bool colonBeforeBracket(std::string_view item) {
  bool quoted = false;
  for (size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      return false;
    } else if (c == ':') {
      return item.find('<', i) != std::string_view::npos;
    }
  }
  return false;
}

// One address of a From, To or Contact value: "Name <uri>;params",
// "<uri>;params" or "uri;params".
Fault addressFault(std::string_view item) {
  if (colonBeforeBracket(item)) return Fault::kMalformedAddress;
  // RFC 3261 20: a URI holding a comma, question mark or semicolon must be
  // written in angle brackets; in an addr-spec the '?' cannot be read as
  // anything else (RFC 4475 3.1.2.13). White space before an addr-spec's
  // parameters is LWS the grammar allows (libosip2 keeps it in a URI of
  // another scheme than sip or sips; the parse trims it there).
  if (item.find('<') == std::string_view::npos && item.substr(0, item.find(';')).find('?') != std::string_view::npos) {
    return Fault::kMalformedAddress;
  }
  const std::optional<std::string_view> uri = addressUri(item);
  if (!uri || uri->empty()) return Fault::kMalformedAddress;
  if (!hasOnlyUriChars(*uri)) return Fault::kUnescapedAddress;
  return Fault::kNone;
}

// A Contact value: "*", or addresses separated by commas.
Fault contactFault(std::string_view value) {
  Fault fault = Fault::kNone;
  forEachItem(value, [&fault](std::string_view item) {
    fault = item == "*" ? Fault::kNone : addressFault(item);
    return fault != Fault::kNone;
  });
  return fault;
}

// "number METHOD", LWS between the two (a folded line's CR LF among it);
// a request's CSeq names its own method, a response's any.
Fault cseqFault(std::string_view value, std::string_view requestMethod) {
  size_t gap = 0;
  while (gap < value.size() && !isSpace(value[gap])) ++gap;
  const std::string_view method = gap == value.size() ? std::string_view() : trimSpace(value.substr(gap));
  if (!readNumber(value.substr(0, gap), kMaxCSeq, nullptr)) return Fault::kBadCSeqNumber;
  if (!isToken(method)) return Fault::kBadCSeqMethod;
  if (!requestMethod.empty() && method != requestMethod) return Fault::kCSeqMismatch;
  return Fault::kNone;
}

// Content-Length: a number, the same in every Content-Length header.
Fault contentLengthFault(std::string_view value, ValueState& state) {
  uint64_t length = 0;
  if (!readNumber(value, kMaxLength, &length)) return Fault::kBadContentLength;
  if (state.hasContentLength && state.contentLength != length) return Fault::kConflictingContentLength;
  state.contentLength = length;
  state.hasContentLength = true;
  return Fault::kNone;
}

}  // namespace

bool hasValueRules(HeaderKind kind) {
  switch (kind) {
    case HeaderKind::kFrom:
    case HeaderKind::kTo:
    case HeaderKind::kContact:
    case HeaderKind::kCSeq:
    case HeaderKind::kContentLength:
    case HeaderKind::kMaxForwards:
    case HeaderKind::kExpires:
    case HeaderKind::kDate:
      return true;
    default:
      return false;
  }
}

Fault valueFault(HeaderKind kind, std::string_view value, ValueState& state) {
  switch (kind) {
    case HeaderKind::kFrom:
    case HeaderKind::kTo:
      return addressFault(value);
    case HeaderKind::kContact:
      return contactFault(value);
    case HeaderKind::kCSeq:
      return cseqFault(value, state.method);
    case HeaderKind::kContentLength:
      return contentLengthFault(value, state);
    case HeaderKind::kMaxForwards:
      return readNumber(value, kMaxHops, nullptr) ? Fault::kNone : Fault::kBadMaxForwards;
    case HeaderKind::kExpires:
      return readNumber(value, kMaxDelta, nullptr) ? Fault::kNone : Fault::kBadExpires;
    case HeaderKind::kDate:
      return isSipDate(value) ? Fault::kNone : Fault::kBadDate;
    default:
      return Fault::kNone;
  }
}

}  // namespace grammar

std::optional<std::string_view> addressUri(std::string_view value) {
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      const size_t close = value.find('>', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return value.substr(i + 1, close - i - 1);
    }
  }
  if (quoted) return std::nullopt;
  // addr-spec: header parameters start at the first ';'.
  return grammar::trimSpace(value.substr(0, value.find(';')));
}

bool hasOnlyUriChars(std::string_view uri) {
  using namespace grammar;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (hasClass(uri[i], kUriClass)) continue;
    // Any octet may be escaped, a NUL too (RFC 4475 3.1.1.4).
    if (uri[i] != '%' || uri.size() - i < 3 || !isHex(uri[i + 1]) || !isHex(uri[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool isSipDate(std::string_view text) {
  // wkday "," SP 2DIGIT SP month SP 4DIGIT SP 2DIGIT ":" 2DIGIT ":" 2DIGIT SP "GMT"
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29) return false;
  auto oneOf = [](std::string_view word, const auto& list) {
    for (std::string_view known : list) {
      if (word == known) return true;
    }
    return false;
  };
  auto number = [&text](size_t at, size_t digits, uint64_t min, uint64_t max) {
    uint64_t value = 0;
    return grammar::readNumber(text.substr(at, digits), max, &value) && value >= min;
  };
  return oneOf(text.substr(0, 3), kDays) && text.substr(3, 2) == ", " && number(5, 2, 1, 31) && text[7] == ' ' &&
         oneOf(text.substr(8, 3), kMonths) && text[11] == ' ' && number(12, 4, 0, 9999) && text[16] == ' ' &&
         number(17, 2, 0, 23) && text[19] == ':' && number(20, 2, 0, 59) && text[22] == ':' && number(23, 2, 0, 60) &&
         text.substr(25) == " GMT";
}

namespace {

// The result of libosip2's parser `Parse` for header type `T` on `value`.
template <typename T>
int osipParses(int (*init)(T**), int (*parse)(T*, const char*), void (*release)(T*), std::string_view value) {
  T* header = nullptr;
  if (init(&header) != 0) return -1;
  const int result = parse(header, std::string(value).c_str());
  release(header);
  return result;
}

// True when libosip2's parser for `kind` takes every item of `value` (the
// value itself for a header that holds one item).
bool osipTakes(HeaderKind kind, std::string_view value) {
  using grammar::listItems;
  switch (kind) {
    case HeaderKind::kVia:
      for (std::string_view item : listItems(value)) {
        if (osipParses(osip_via_init, osip_via_parse, osip_via_free, item) != 0) return false;
      }
      return true;
    case HeaderKind::kFrom:
    case HeaderKind::kTo:
      return osipParses(osip_from_init, osip_from_parse, osip_from_free, value) == 0;
    case HeaderKind::kRoute:
    case HeaderKind::kRecordRoute:
      for (std::string_view item : listItems(value)) {
        if (osipParses(osip_from_init, osip_from_parse, osip_from_free, item) != 0) return false;
      }
      return true;
    case HeaderKind::kContact:
      for (std::string_view item : listItems(value)) {
        if (osipParses(osip_contact_init, osip_contact_parse, osip_contact_free, item) != 0) return false;
      }
      return true;
    case HeaderKind::kContentType:
      return osipParses(osip_content_type_init, osip_content_type_parse, osip_content_type_free, value) == 0;
    case HeaderKind::kCallId:
      return osipParses(osip_call_id_init, osip_call_id_parse, osip_call_id_free, value) == 0;
    default:
      return true;
  }
}

}  // namespace

std::optional<ParseError> blameHeader(const RawMessage& raw) {
  for (const RawHeader& header : raw.headers) {
    if (!osipTakes(header.kind, header.value)) {
      return ParseError{400, std::string("Malformed ") + grammar::headerLabel(header.kind) + " header"};
    }
  }
  return std::nullopt;
}

}  // namespace stack
