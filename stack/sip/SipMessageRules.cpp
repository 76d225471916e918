#include "stack/sip/SipMessageRules.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include <osipparser2/osip_parser.h>

#include "stack/sip/Text.h"

namespace stack {
namespace {

constexpr uint64_t kMaxCSeq = 2147483647;   // 2^31 - 1
constexpr uint64_t kMaxDelta = 4294967295;  // 2^32 - 1
constexpr uint64_t kMaxHops = 255;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Character classes as one table: every received header name and URI is
// checked character by character, so a lookup beats a search of a set.
enum : uint8_t { kTokenChar = 1, kUriChar = 2 };

constexpr std::array<uint8_t, 256> makeCharClasses() {
  std::array<uint8_t, 256> table{};
  auto mark = [&table](const char* chars, uint8_t bit) {
    for (const char* c = chars; *c; ++c) table[static_cast<unsigned char>(*c)] |= bit;
  };
  for (int c = '0'; c <= '9'; ++c) table[c] |= kTokenChar | kUriChar;
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kTokenChar | kUriChar;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kTokenChar | kUriChar;
  mark("-.!%*_+`'~", kTokenChar);
  // unreserved, reserved and the brackets of an IPv6 reference
  mark("-_.!~*'();/?:@&=+$,[]", kUriChar);
  return table;
}

constexpr std::array<uint8_t, 256> kCharClasses = makeCharClasses();

bool hasClass(char c, uint8_t bit) { return (kCharClasses[static_cast<unsigned char>(c)] & bit) != 0; }

bool startsWithSip(std::string_view text) {
  return text.size() >= 4 && (text[0] | 0x20) == 's' && (text[1] | 0x20) == 'i' && (text[2] | 0x20) == 'p' &&
         text[3] == '/';
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!hasClass(c, kTokenChar)) return false;
  }
  return true;
}

// A decimal number of digits only, at most `max`; false otherwise (also on
// a sign, a fraction or a value that would overflow).
bool readNumber(std::string_view text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return false;
  }
  if (out) *out = value;
  return true;
}

ParseError refuse(std::string reason, int status = 400) { return ParseError{status, std::move(reason)}; }

// "SIP/2.0" (any case) is ours; another "SIP/x.y" is a version we do not
// speak; anything else is not a version at all.
enum class Version { kOurs, kOther, kBad };

Version readVersion(std::string_view text) {
  if (!startsWithSip(text)) return Version::kBad;
  std::string_view number = text.substr(4);
  size_t dot = number.find('.');
  if (dot == std::string_view::npos || !readNumber(number.substr(0, dot), 1000000, nullptr) ||
      !readNumber(number.substr(dot + 1), 1000000, nullptr)) {
    return Version::kBad;
  }
  return number == "2.0" ? Version::kOurs : Version::kOther;
}

std::optional<ParseError> checkRequestUri(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(uri[0])) return refuse("Bad Request-URI");
  for (char c : uri.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return refuse("Bad Request-URI");
  }
  if (!hasOnlyUriChars(uri)) return refuse("Unescaped character in Request-URI");
  return std::nullopt;
}

std::optional<ParseError> checkStartLine(std::string_view line) {
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == 0) return refuse("Bad start line");
  if (startsWithSip(line)) {
    // Status-Line = SIP-Version SP Status-Code SP Reason-Phrase
    if (readVersion(line.substr(0, first)) != Version::kOurs) return refuse("Unsupported SIP version", 505);
    std::string_view rest = line.substr(first + 1);
    std::string_view code = rest.substr(0, rest.find(' '));
    uint64_t status = 0;
    if (code.size() != 3 || !readNumber(code, 999, &status) || status < 100 || status > 699) {
      return refuse("Bad status code");
    }
    return std::nullopt;
  }
  // Request-Line = Method SP Request-URI SP SIP-Version: exactly two single
  // spaces; a URI with white space in it is refused rather than guessed at.
  if (last == first || last + 1 >= line.size()) return refuse("Bad request line");
  std::string_view method = line.substr(0, first);
  std::string_view uri = line.substr(first + 1, last - first - 1);
  switch (readVersion(line.substr(last + 1))) {
    case Version::kBad:
      return refuse("Bad request line");
    case Version::kOther:
      return refuse("Version Not Supported", 505);
    case Version::kOurs:
      break;
  }
  if (!isToken(method)) return refuse("Bad method");
  if (uri.empty()) return refuse("Bad Request-URI");
  return checkRequestUri(uri);
}

// Calls `visit` on each comma-separated item of a header value (commas
// inside quotes or angle brackets kept) until it returns an error.
template <typename Visit>
std::optional<ParseError> forEachItem(std::string_view value, Visit visit) {
  // Without a comma there is one item, wherever quotes and brackets are.
  if (value.find(',') == std::string_view::npos) return visit(trimSpace(value));
  bool quoted = false;
  bool bracket = false;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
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
      if (auto error = visit(trimSpace(value.substr(start, i - start)))) return error;
      start = i + 1;
    }
  }
  return visit(trimSpace(value.substr(start)));
}

// The comma-separated items of a header value, as forEachItem cuts them.
std::vector<std::string_view> listItems(std::string_view value) {
  std::vector<std::string_view> out;
  forEachItem(value, [&out](std::string_view item) -> std::optional<ParseError> {
    out.push_back(item);
    return std::nullopt;
  });
  return out;
}

// Names in lower case and labels of the kinds, in HeaderKind order.
struct KindName {
  std::string_view name;
  const char* label;
};

constexpr KindName kKindNames[] = {
    {"", "header"},
    {"from", "From"},
    {"to", "To"},
    {"call-id", "Call-ID"},
    {"cseq", "CSeq"},
    {"max-forwards", "Max-Forwards"},
    {"expires", "Expires"},
    {"date", "Date"},
    {"content-length", "Content-Length"},
    {"content-type", "Content-Type"},
    {"via", "Via"},
    {"contact", "Contact"},
    {"route", "Route"},
    {"record-route", "Record-Route"},
};
static_assert(std::size(kKindNames) == static_cast<size_t>(HeaderKind::kCount));

const char* headerLabel(HeaderKind kind) { return kKindNames[static_cast<size_t>(kind)].label; }

std::optional<ParseError> checkAddress(const RawHeader& header, const char* label) {
  bool contact = header.kind == HeaderKind::kContact;
  auto check = [contact, label](std::string_view item) -> std::optional<ParseError> {
    if (contact && item == "*") return std::nullopt;
    std::optional<std::string_view> uri = addressUri(item);
    if (!uri || uri->empty()) return refuse(std::string("Malformed ") + label + " header");
    if (!hasOnlyUriChars(*uri)) return refuse(std::string("Unescaped character in ") + label + " URI");
    return std::nullopt;
  };
  return contact ? forEachItem(header.value, check) : check(header.value);
}

// The value rules of one header (`value` trimmed); `contentLength` carries
// the Content-Length seen so far, for a repeat to agree with.
std::optional<ParseError> checkValue(std::string_view method, HeaderKind kind, std::string_view value,
                                     std::optional<uint64_t>& contentLength) {
  switch (kind) {
    case HeaderKind::kContentLength: {
      uint64_t length = 0;
      if (!readNumber(value, UINT64_MAX / 10, &length)) return refuse("Bad Content-Length");
      if (contentLength && *contentLength != length) return refuse("Conflicting Content-Length");
      contentLength = length;
      break;
    }
    case HeaderKind::kCSeq: {
      size_t gap = value.find_first_of(" \t");
      std::string_view cseqMethod = gap == std::string_view::npos ? "" : trimSpace(value.substr(gap));
      if (!readNumber(value.substr(0, gap), kMaxCSeq, nullptr)) return refuse("Bad CSeq number");
      if (!isToken(cseqMethod)) return refuse("Bad CSeq method");
      if (!method.empty() && cseqMethod != method) return refuse("CSeq method does not match");
      break;
    }
    case HeaderKind::kMaxForwards:
      if (!readNumber(value, kMaxHops, nullptr)) return refuse("Bad Max-Forwards");
      break;
    case HeaderKind::kExpires:
      if (!readNumber(value, kMaxDelta, nullptr)) return refuse("Bad Expires");
      break;
    case HeaderKind::kDate:
      if (!isSipDate(value)) return refuse("Bad Date");
      break;
    case HeaderKind::kFrom:
    case HeaderKind::kTo:
    case HeaderKind::kContact:
      return checkAddress(RawHeader{{}, kind, value}, headerLabel(kind));
    default:
      break;
  }
  return std::nullopt;
}

// Whether the rules look at the value of a header of this kind at all.
bool valueChecked(HeaderKind kind) {
  switch (kind) {
    case HeaderKind::kContentLength:
    case HeaderKind::kCSeq:
    case HeaderKind::kMaxForwards:
    case HeaderKind::kExpires:
    case HeaderKind::kDate:
    case HeaderKind::kFrom:
    case HeaderKind::kTo:
    case HeaderKind::kContact:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string_view> addressUri(std::string_view value) {
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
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
      size_t close = value.find('>', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return value.substr(i + 1, close - i - 1);
    }
  }
  if (quoted) return std::nullopt;
  // addr-spec: header parameters start at the first ';'.
  return trimSpace(value.substr(0, value.find(';')));
}

bool isTokenChar(char c) { return hasClass(c, kTokenChar); }

namespace {

// The kind of a header name as the raw text has it (token characters only,
// no white space): by length and first letter there is at most one
// candidate to compare, since every header of every message comes through here.
HeaderKind kindOfName(std::string_view name) {
  if (name.empty()) return HeaderKind::kOther;
  const char first = static_cast<char>(name[0] | 0x20);
  if (name.size() == 1) {
    switch (first) {  // compact forms
      case 'f':
        return HeaderKind::kFrom;
      case 't':
        return HeaderKind::kTo;
      case 'i':
        return HeaderKind::kCallId;
      case 'l':
        return HeaderKind::kContentLength;
      case 'c':
        return HeaderKind::kContentType;
      case 'v':
        return HeaderKind::kVia;
      case 'm':
        return HeaderKind::kContact;
      default:
        return HeaderKind::kOther;
    }
  }
  // Token characters only: setting the 0x20 bit lowers a letter and turns
  // no other token character into a letter or '-'. The name is compared a
  // word at a time (its length known in each case), the padding of both
  // sides alike.
  auto same = [&name](auto lower) {
    constexpr size_t n = sizeof(lower.text) - 1;
    constexpr uint64_t kLow = 0x2020202020202020;
    uint64_t got[2] = {0, 0};
    uint64_t want[2] = {0, 0};
    std::memcpy(got, name.data(), n);
    std::memcpy(want, lower.text, n);
    return ((got[0] | kLow) == (want[0] | kLow)) & ((got[1] | kLow) == (want[1] | kLow));
  };
#define ITULVEX_NAME(literal)                 \
  [] {                                        \
    struct {                                  \
      char text[sizeof(literal)];             \
    } n{literal};                             \
    return n;                                 \
  }()
  switch (name.size()) {
    case 2:
      return same(ITULVEX_NAME("to")) ? HeaderKind::kTo : HeaderKind::kOther;
    case 3:
      return same(ITULVEX_NAME("via")) ? HeaderKind::kVia : HeaderKind::kOther;
    case 4:
      if (first == 'f') return same(ITULVEX_NAME("from")) ? HeaderKind::kFrom : HeaderKind::kOther;
      if (first == 'c') return same(ITULVEX_NAME("cseq")) ? HeaderKind::kCSeq : HeaderKind::kOther;
      return same(ITULVEX_NAME("date")) ? HeaderKind::kDate : HeaderKind::kOther;
    case 5:
      return same(ITULVEX_NAME("route")) ? HeaderKind::kRoute : HeaderKind::kOther;
    case 7:
      if (same(ITULVEX_NAME("call-id"))) return HeaderKind::kCallId;
      if (same(ITULVEX_NAME("contact"))) return HeaderKind::kContact;
      return same(ITULVEX_NAME("expires")) ? HeaderKind::kExpires : HeaderKind::kOther;
    case 12:
      if (same(ITULVEX_NAME("max-forwards"))) return HeaderKind::kMaxForwards;
      if (same(ITULVEX_NAME("content-type"))) return HeaderKind::kContentType;
      return same(ITULVEX_NAME("record-route")) ? HeaderKind::kRecordRoute : HeaderKind::kOther;
    case 14:
      return same(ITULVEX_NAME("content-length")) ? HeaderKind::kContentLength : HeaderKind::kOther;
    default:
      return HeaderKind::kOther;
  }
#undef ITULVEX_NAME
}

}  // namespace

HeaderKind headerKind(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return isToken(name) ? kindOfName(name) : HeaderKind::kOther;
}

bool hasOnlyUriChars(std::string_view uri) {
  const char* p = uri.data();
  const char* const end = p + uri.size();
  while (p < end) {
    // Runs of plain characters in a tight loop, four at a time ('%' is not
    // one of them).
    while (end - p >= 4 && (kCharClasses[static_cast<unsigned char>(p[0])] & kCharClasses[static_cast<unsigned char>(p[1])] &
                            kCharClasses[static_cast<unsigned char>(p[2])] & kCharClasses[static_cast<unsigned char>(p[3])] &
                            kUriChar)) {
      p += 4;
    }
    while (p < end && hasClass(*p, kUriChar)) ++p;
    if (p == end) break;
    if (*p != '%' || end - p < 3 || !isHex(p[1]) || !isHex(p[2])) return false;
    // An escaped NUL would cut the unescaped text short in C code.
    if (p[1] == '0' && p[2] == '0') return false;
    p += 3;
  }
  return true;
}

bool isSipDate(std::string_view text) {
  // wkday "," SP 2DIGIT SP month SP 4DIGIT SP 2DIGIT ":" 2DIGIT ":" 2DIGIT SP "GMT"
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29) return false;
  auto oneOf = [](std::string_view word, const char* const* list, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (word == list[i]) return true;
    }
    return false;
  };
  auto number = [&text](size_t at, size_t digits, uint64_t min, uint64_t max) {
    uint64_t value = 0;
    return readNumber(text.substr(at, digits), max, &value) && value >= min;
  };
  return oneOf(text.substr(0, 3), kDays, 7) && text.substr(3, 2) == ", " && number(5, 2, 1, 31) && text[7] == ' ' &&
         oneOf(text.substr(8, 3), kMonths, 12) && text[11] == ' ' && number(12, 4, 0, 9999) && text[16] == ' ' &&
         number(17, 2, 0, 23) && text[19] == ':' && number(20, 2, 0, 59) && text[22] == ':' && number(23, 2, 0, 60) &&
         text.substr(25) == " GMT";
}

RawHeaders& RawHeaders::operator=(const RawHeaders& other) {
  if (this == &other) return *this;
  spill_ = other.spill_;
  size_ = other.size_;
  if (spill_.empty() && size_ > 0) std::memcpy(inPlace_, other.inPlace_, size_ * sizeof(RawHeader));
  return *this;
}

RawHeader& RawHeaders::spill() {
  if (spill_.empty()) {
    spill_.reserve(2 * kInPlace);
    spill_.assign(begin(), end());
  }
  ++size_;
  return spill_.emplace_back();
}

RawMessage splitRawMessage(std::string_view text) {
  RawMessage out;
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
  auto lineEnd = [&text](size_t from, size_t* next) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) {
      *next = text.size();
      return text.size();
    }
    *next = end + 1;
    return end > from && text[end - 1] == '\r' ? end - 1 : end;
  };
  size_t next = 0;
  size_t end = lineEnd(pos, &next);
  out.startLine = text.substr(pos, end - pos);
  pos = next;
  out.bodyOffset = text.size();
  while (pos < text.size()) {
    end = lineEnd(pos, &next);
    if (end == pos) {
      out.hasEmptyLine = true;
      out.bodyOffset = next;
      break;
    }
    // Continuation lines (starting with white space) belong to this header.
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) end = lineEnd(next, &next);
    std::string_view line = text.substr(pos, end - pos);
    pos = next;
    // A name of token characters, white space, then the colon: in one walk.
    size_t nameEnd = 0;
    while (nameEnd < line.size() && hasClass(line[nameEnd], kTokenChar)) ++nameEnd;
    size_t colon = nameEnd;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
    if (nameEnd == 0 || colon == line.size() || line[colon] != ':') {
      out.badLines.push_back(line);
      continue;
    }
    RawHeader& header = out.headers.emplace_back();
    header.name = line.substr(0, nameEnd);
    header.kind = kindOfName(header.name);
    header.value = trimSpace(line.substr(colon + 1));
  }
  return out;
}

std::optional<ParseError> checkMessageText(std::string_view text) {
  // One walk over the start line and the header lines, cutting and checking
  // together and storing nothing: every received message comes through here
  // before libosip2 reads it. Where a message breaks several rules the one
  // named is, in this order: the start line, a malformed header line, a
  // repeated single header, the first bad value, then the Content-Length
  // against the bytes that came.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  // The end of the line at `from` (before its CR LF) and the start of the next.
  auto lineEnd = [end](const char* from, const char** next) {
    const char* nl = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
    if (!nl) {
      *next = end;
      return end;
    }
    *next = nl + 1;
    return nl > from && nl[-1] == '\r' ? nl - 1 : nl;
  };
  const char* next = nullptr;
  const char* lineStop = lineEnd(p, &next);
  const std::string_view startLine(p, static_cast<size_t>(lineStop - p));
  if (auto error = checkStartLine(startLine)) return error;
  const std::string_view method =
      startsWithSip(startLine) ? std::string_view() : startLine.substr(0, startLine.find(' '));
  p = next;

  int counts[static_cast<size_t>(HeaderKind::kCount)] = {};
  std::optional<ParseError> badValue;
  std::optional<uint64_t> contentLength;
  size_t bodyOffset = text.size();
  bool hasEmptyLine = false;
  while (p < end) {
    lineStop = lineEnd(p, &next);
    if (lineStop == p) {
      hasEmptyLine = true;
      bodyOffset = static_cast<size_t>(next - begin);
      break;
    }
    // Continuation lines (starting with white space) belong to this header.
    while (next < end && (*next == ' ' || *next == '\t')) lineStop = lineEnd(next, &next);
    const char* const lineStart = p;
    p = next;
    // A name of token characters, white space, then the colon.
    const char* nameEnd = lineStart;
    while (lineStop - nameEnd >= 4 && (kCharClasses[static_cast<unsigned char>(nameEnd[0])] &
                                       kCharClasses[static_cast<unsigned char>(nameEnd[1])] &
                                       kCharClasses[static_cast<unsigned char>(nameEnd[2])] &
                                       kCharClasses[static_cast<unsigned char>(nameEnd[3])] & kTokenChar)) {
      nameEnd += 4;
    }
    while (nameEnd < lineStop && hasClass(*nameEnd, kTokenChar)) ++nameEnd;
    const char* colon = nameEnd;
    while (colon < lineStop && (*colon == ' ' || *colon == '\t')) ++colon;
    if (nameEnd == lineStart || colon == lineStop || *colon != ':') return refuse("Malformed header line");
    const HeaderKind kind = kindOfName(std::string_view(lineStart, static_cast<size_t>(nameEnd - lineStart)));
    ++counts[static_cast<size_t>(kind)];
    if (badValue || !valueChecked(kind)) continue;
    const std::string_view value = trimSpace(std::string_view(colon + 1, static_cast<size_t>(lineStop - colon - 1)));
    badValue = checkValue(method, kind, value, contentLength);
  }
  // Headers that may appear once; Content-Length may repeat only with the
  // same value.
  static constexpr HeaderKind kSingle[] = {HeaderKind::kFrom,        HeaderKind::kTo,      HeaderKind::kCallId,
                                           HeaderKind::kCSeq,        HeaderKind::kMaxForwards,
                                           HeaderKind::kExpires,     HeaderKind::kDate};
  for (HeaderKind kind : kSingle) {
    if (counts[static_cast<size_t>(kind)] > 1) return refuse(std::string("Duplicate ") + headerLabel(kind) + " header");
  }
  if (badValue) return badValue;
  if (contentLength) {
    if (*contentLength > Message::kMaxMessageSize) return refuse("Content-Length too large");
    size_t available = hasEmptyLine ? text.size() - bodyOffset : 0;
    if (*contentLength > available) return refuse("Content-Length beyond the message");
  }
  return std::nullopt;
}

std::optional<ParseError> blameHeader(const RawMessage& raw) {
  for (const RawHeader& header : raw.headers) {
    std::string value(header.value);
    int result = 0;
    HeaderKind kind = header.kind;
    if (kind == HeaderKind::kVia) {
      for (std::string_view item : listItems(header.value)) {
        osip_via_t* via = nullptr;
        osip_via_init(&via);
        result = osip_via_parse(via, std::string(item).c_str());
        osip_via_free(via);
        if (result != 0) break;
      }
    } else if (kind == HeaderKind::kFrom || kind == HeaderKind::kTo || kind == HeaderKind::kRoute ||
               kind == HeaderKind::kRecordRoute) {
      bool single = kind == HeaderKind::kFrom || kind == HeaderKind::kTo;
      for (std::string_view item : single ? std::vector<std::string_view>{header.value} : listItems(header.value)) {
        osip_from_t* from = nullptr;
        osip_from_init(&from);
        result = osip_from_parse(from, std::string(item).c_str());
        osip_from_free(from);
        if (result != 0) break;
      }
    } else if (kind == HeaderKind::kContact) {
      for (std::string_view item : listItems(header.value)) {
        osip_contact_t* contact = nullptr;
        osip_contact_init(&contact);
        result = osip_contact_parse(contact, std::string(item).c_str());
        osip_contact_free(contact);
        if (result != 0) break;
      }
    } else if (kind == HeaderKind::kContentType) {
      osip_content_type_t* type = nullptr;
      osip_content_type_init(&type);
      result = osip_content_type_parse(type, value.c_str());
      osip_content_type_free(type);
    } else if (kind == HeaderKind::kCallId) {
      osip_call_id_t* id = nullptr;
      osip_call_id_init(&id);
      result = osip_call_id_parse(id, value.c_str());
      osip_call_id_free(id);
    } else {
      continue;
    }
    if (result != 0) return refuse(std::string("Malformed ") + headerLabel(kind) + " header");
  }
  return std::nullopt;
}

}  // namespace stack
