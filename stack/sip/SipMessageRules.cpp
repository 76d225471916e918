#include "stack/sip/SipMessageRules.h"

#include <strings.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <osipparser2/osip_parser.h>

#include "stack/sip/HotPath.h"
#include "stack/sip/Text.h"

// The checks' hot code (the quick walk) 1536 bytes into a page of its own
// (see HotPath.h): of the places tried every 512 bytes, and nearer each
// other about the best of those, this one put the fewest of its lines in
// full sets.
ITULVEX_SIP_HOT_PAGE_AT(1536);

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
enum : uint8_t { kTokenChar = 1, kUriChar = 2, kCapital = 4, kDigitChar = 8 };

constexpr std::array<uint8_t, 256> makeCharClasses() {
  std::array<uint8_t, 256> table{};
  auto mark = [&table](const char* chars, uint8_t bit) {
    for (const char* c = chars; *c; ++c) table[static_cast<unsigned char>(*c)] |= bit;
  };
  for (int c = '0'; c <= '9'; ++c) table[c] |= kTokenChar | kUriChar | kDigitChar;
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kTokenChar | kUriChar;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kTokenChar | kUriChar | kCapital;
  mark("-.!%*_+`'~", kTokenChar);
  // unreserved, reserved and the brackets of an IPv6 reference
  mark("-_.!~*'();/?:@&=+$,[]", kUriChar);
  return table;
}

constexpr std::array<uint8_t, 256> kCharClasses = makeCharClasses();

bool hasClass(char c, uint8_t bit) { return (kCharClasses[static_cast<unsigned char>(c)] & bit) != 0; }

// Sixteen bytes classified at once: SSE2 is there on every x86-64, and a
// plain loop stands in elsewhere. Bit i of a mask stands for byte i.
#if defined(__SSE2__)
using Block = __m128i;

Block loadBlock(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

uint32_t bitsOf(__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }

uint32_t equalBits(Block x, char c) { return bitsOf(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))); }

// Bytes that may not stand unescaped in a URI ('%' among them): those
// outside 0x21..0x7e, the backslash and " # % < > ^ ` { | }. Pairs one bit apart are
// found by one compare with that bit set.
inline uint32_t nonUriBits(Block x) {
  auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i one = _mm_or_si128(x, _mm_set1_epi8(1));
  const __m128i two = _mm_or_si128(x, _mm_set1_epi8(2));
  // Signed compares: bytes from 0x80 up count as below the space.
  const __m128i printable = _mm_cmpgt_epi8(x, _mm_set1_epi8(0x20));
  const __m128i braces = _mm_andnot_si128(is(x, '~'), _mm_cmpgt_epi8(x, _mm_set1_epi8('z')));  // { | } DEL
  const __m128i quotes = _mm_or_si128(is(one, '#'), is(two, '>'));                               // " # < >
  const __m128i others = _mm_or_si128(_mm_or_si128(is(two, '^'), is(x, '%')), is(x, '`'));      // backslash ^ % `
  return (bitsOf(_mm_or_si128(_mm_or_si128(braces, quotes), others)) | ~bitsOf(printable)) & 0xffff;
}

// Bytes equal to those of `name`, a lower-case header name of letters and
// '-': a letter matches in either case, '-' only itself.
uint32_t nameBits(Block x, Block name) {
  const __m128i hyphens = _mm_cmpeq_epi8(name, _mm_set1_epi8('-'));
  const __m128i fold = _mm_andnot_si128(hyphens, _mm_set1_epi8(0x20));
  return bitsOf(_mm_cmpeq_epi8(_mm_or_si128(x, fold), name));
}
#else
struct Block {
  unsigned char bytes[16];
};

Block loadBlock(const char* p) {
  Block out;
  std::memcpy(out.bytes, p, 16);
  return out;
}

template <typename Test>
uint32_t bitsWhere(const Block& x, Test test) {
  uint32_t bits = 0;
  for (unsigned i = 0; i < 16; ++i) bits |= static_cast<uint32_t>(test(x.bytes[i])) << i;
  return bits;
}

uint32_t equalBits(const Block& x, char c) {
  return bitsWhere(x, [c](unsigned char b) { return b == static_cast<unsigned char>(c); });
}

uint32_t nonUriBits(const Block& x) {
  return bitsWhere(x, [](unsigned char b) { return (kCharClasses[b] & kUriChar) == 0; });
}

uint32_t nameBits(const Block& x, const Block& name) {
  uint32_t bits = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned char fold = name.bytes[i] == '-' ? 0 : 0x20;
    bits |= static_cast<uint32_t>((x.bytes[i] | fold) == name.bytes[i]) << i;
  }
  return bits;
}
#endif

uint32_t lowBits(size_t count) { return count >= 32 ? ~uint32_t{0} : (uint32_t{1} << count) - 1; }

// The end of the line at `from`, the text going on to `end` (and starting
// at `begin`): before its CR LF or LF, or the text's end; `next` is set to
// where the next line starts. Line feeds are looked for sixteen bytes a step.
__attribute__((noinline)) const char* lineEndNearEnd(const char* from, const char* begin, const char* end,
                                                     const char** next);

inline __attribute__((always_inline)) const char* lineEnd(const char* from, const char* begin, const char* end,
                                                          const char** next) {
  for (const char* p = from; end - p >= 16; p += 16) {
    const uint32_t feeds = equalBits(loadBlock(p), '\n');
    if (feeds != 0) {
      const char* nl = p + __builtin_ctz(feeds);
      *next = nl + 1;
      return nl > from && nl[-1] == '\r' ? nl - 1 : nl;
    }
  }
  return lineEndNearEnd(from, begin, end, next);
}

// lineEnd() for the last sixteen bytes of the text: the step reads the
// sixteen before the end (or, in a shorter text, looks byte by byte).
const char* lineEndNearEnd(const char* from, const char* begin, const char* end, const char** next) {
  const char* p = from + (end - from) / 16 * 16;
  const char* nl = end;
  if (p < end) {
    if (end - begin >= 16) {
      const uint32_t feeds = equalBits(loadBlock(end - 16), '\n') >> (16 - (end - p));
      if (feeds != 0) nl = p + __builtin_ctz(feeds);
    } else if (const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      nl = static_cast<const char*>(found);
    }
  }
  if (nl == end) {
    *next = end;
    return end;
  }
  *next = nl + 1;
  return nl > from && nl[-1] == '\r' ? nl - 1 : nl;
}

// lineEnd() for a header line with continuation lines, from the first of
// them (`from`, starting with white space) on.
__attribute__((noinline)) const char* foldedLineEnd(const char* from, const char* begin, const char* end,
                                                    const char** next) {
  const char* stop = lineEnd(from, begin, end, next);
  while (*next < end && (**next == ' ' || **next == '\t')) stop = lineEnd(*next, begin, end, next);
  return stop;
}

bool startsWithSip(std::string_view text) {
  return text.size() >= 4 && (text[0] | 0x20) == 's' && (text[1] | 0x20) == 'i' && (text[2] | 0x20) == 'p' &&
         text[3] == '/';
}

inline __attribute__((always_inline)) std::string_view trimSpace(std::string_view text) {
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
// a sign, a fraction or a value that would overflow). One copy for every
// header's number: the walk's code stays small.
__attribute__((noinline)) bool readNumber(std::string_view text, uint64_t max, uint64_t* out) {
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

// Every rule a received message can break, as the walk over it keeps the
// first: its text is made only when the message is refused.
enum class Fault : uint8_t {
  kNone,
  kBadStartLine,
  kUnsupportedVersion,  // of a status line (505)
  kBadStatusCode,
  kBadRequestLine,
  kVersionNotSupported,  // of a request line (505)
  kBadMethod,
  kBadRequestUri,
  kUnescapedRequestUri,
  kMalformedHeaderLine,
  kDuplicate,  // of the header's kind
  kBadContentLength,
  kConflictingContentLength,
  kBadCSeqNumber,
  kBadCSeqMethod,
  kCSeqMismatch,
  kBadMaxForwards,
  kBadExpires,
  kBadDate,
  kMalformedAddress,  // of the header's kind
  kUnescapedAddress,  // of the header's kind
  kContentLengthTooLarge,
  kContentLengthBeyond,
};

const char* headerLabel(HeaderKind kind);

// Refusals are rare: made out of line, so that the walk over an ordinary
// message stays small in the instruction cache next to libosip2's parser.
__attribute__((cold, noinline)) ParseError refuse(std::string reason, int status = 400) {
  return ParseError{status, std::move(reason)};
}

__attribute__((cold, noinline)) ParseError describe(Fault fault, HeaderKind kind) {
  const std::string label = headerLabel(kind);
  switch (fault) {
    case Fault::kBadStartLine:
      return refuse("Bad start line");
    case Fault::kUnsupportedVersion:
      return refuse("Unsupported SIP version", 505);
    case Fault::kBadStatusCode:
      return refuse("Bad status code");
    case Fault::kBadRequestLine:
      return refuse("Bad request line");
    case Fault::kVersionNotSupported:
      return refuse("Version Not Supported", 505);
    case Fault::kBadMethod:
      return refuse("Bad method");
    case Fault::kBadRequestUri:
      return refuse("Bad Request-URI");
    case Fault::kUnescapedRequestUri:
      return refuse("Unescaped character in Request-URI");
    case Fault::kMalformedHeaderLine:
      return refuse("Malformed header line");
    case Fault::kDuplicate:
      return refuse("Duplicate " + label + " header");
    case Fault::kBadContentLength:
      return refuse("Bad Content-Length");
    case Fault::kConflictingContentLength:
      return refuse("Conflicting Content-Length");
    case Fault::kBadCSeqNumber:
      return refuse("Bad CSeq number");
    case Fault::kBadCSeqMethod:
      return refuse("Bad CSeq method");
    case Fault::kCSeqMismatch:
      return refuse("CSeq method does not match");
    case Fault::kBadMaxForwards:
      return refuse("Bad Max-Forwards");
    case Fault::kBadExpires:
      return refuse("Bad Expires");
    case Fault::kBadDate:
      return refuse("Bad Date");
    case Fault::kMalformedAddress:
      return refuse("Malformed " + label + " header");
    case Fault::kUnescapedAddress:
      return refuse("Unescaped character in " + label + " URI");
    case Fault::kContentLengthTooLarge:
      return refuse("Content-Length too large");
    case Fault::kContentLengthBeyond:
      return refuse("Content-Length beyond the message");
    case Fault::kNone:
      break;
  }
  return refuse("Malformed message");
}

// "SIP/2.0" (any case) is ours; another "SIP/x.y" is a version we do not
// speak; anything else is not a version at all.
enum class Version { kOurs, kOther, kBad };

Version readVersion(std::string_view text) {
  if (!startsWithSip(text)) return Version::kBad;
  if (text.size() == 7 && text[4] == '2' && text[5] == '.' && text[6] == '0') return Version::kOurs;
  std::string_view number = text.substr(4);
  size_t dot = number.find('.');
  if (dot == std::string_view::npos || !readNumber(number.substr(0, dot), 1000000, nullptr) ||
      !readNumber(number.substr(dot + 1), 1000000, nullptr)) {
    return Version::kBad;
  }
  return number == "2.0" ? Version::kOurs : Version::kOther;
}

// Of the 32 bytes at a place: those that may not stand unescaped in a URI,
// and the '>'s. One place for the URIs of the start line and of addresses,
// which nearly always fit.
struct UriWindow {
  uint32_t bad;
  uint32_t closes;
};

__attribute__((noinline)) UriWindow uriWindow(const char* p) {
  const Block low = loadBlock(p);
  const Block high = loadBlock(p + 16);
  return {nonUriBits(low) | nonUriBits(high) << 16, equalBits(low, '>') | equalBits(high, '>') << 16};
}

// Of the 32 bytes at a place: the '<'s, quotes and backslashes, for an
// address with a display name.
struct NameMarks {
  uint32_t opens;
  uint32_t quotes;
  uint32_t escapes;
};

__attribute__((noinline)) NameMarks nameMarks(const char* p) {
  const Block low = loadBlock(p);
  const Block high = loadBlock(p + 16);
  auto both = [&low, &high](char c) { return equalBits(low, c) | equalBits(high, c) << 16; };
  return {both('<'), both('"'), both('\\')};
}

// True when a sip or sips URI carries headers ("?name=value" after its
// host): a '?' after the userinfo's '@' (a user part may hold one), or
// anywhere in a URI without userinfo.
bool hasUriHeaders(std::string_view uri) {
  const size_t at = uri.find('@');
  return uri.find('?', at == std::string_view::npos ? 0 : at) != std::string_view::npos;
}

__attribute__((noinline)) Fault requestUriFault(std::string_view uri) {
  if (uri.substr(0, 4) != "sip:") {  // the scheme nearly every request has
    size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(uri[0])) return Fault::kBadRequestUri;
    for (char c : uri.substr(0, colon)) {
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return Fault::kBadRequestUri;
    }
  }
  if (!hasOnlyUriChars(uri)) return Fault::kUnescapedRequestUri;
  // RFC 3261 19.1.1: headers have no place in a Request-URI (RFC 4475
  // 3.1.2.11 asks for 400).
  const std::string_view scheme = uri.substr(0, uri.find(':'));
  const bool sip = asciiLower(scheme) == "sip" || asciiLower(scheme) == "sips";
  return sip && hasUriHeaders(uri) ? Fault::kBadRequestUri : Fault::kNone;
}

// The bytes before the first space at `line` (the text going on to `end`),
// when they are capital letters and the space comes in the first sixteen:
// a request's method as nearly every request has it. 0 otherwise.
inline size_t capitalsBeforeSpace(const char* line, const char* end) {
#if defined(__SSE2__)
  if (end - line < 16) return 0;
  const Block x = loadBlock(line);
  const uint32_t spaces = equalBits(x, ' ');
  const __m128i fromA = _mm_sub_epi8(x, _mm_set1_epi8('A'));
  const uint32_t capitals = bitsOf(_mm_cmpeq_epi8(_mm_min_epu8(fromA, _mm_set1_epi8(25)), fromA));
  const size_t length = static_cast<size_t>(__builtin_ctz(spaces | 0x10000));
  return (capitals & lowBits(length)) == lowBits(length) && length < 16 ? length : 0;
#else
  (void)line;
  (void)end;
  return 0;
#endif
}

// The start line the long way, for what startLineFault leaves.
__attribute__((noinline)) Fault startLineFaultSlow(std::string_view line) {
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == 0) return Fault::kBadStartLine;
  if (startsWithSip(line)) {
    // Status-Line = SIP-Version SP Status-Code SP Reason-Phrase
    if (readVersion(line.substr(0, first)) != Version::kOurs) return Fault::kUnsupportedVersion;
    std::string_view rest = line.substr(first + 1);
    std::string_view code = rest.substr(0, rest.find(' '));
    uint64_t status = 0;
    if (code.size() != 3 || !readNumber(code, 999, &status) || status < 100 || status > 699) {
      return Fault::kBadStatusCode;
    }
    return Fault::kNone;
  }
  // Request-Line = Method SP Request-URI SP SIP-Version: exactly two single
  // spaces; a URI with white space in it is refused rather than guessed at.
  if (last == first || last + 1 >= line.size()) return Fault::kBadRequestLine;
  std::string_view method = line.substr(0, first);
  std::string_view uri = line.substr(first + 1, last - first - 1);
  switch (readVersion(line.substr(last + 1))) {
    case Version::kBad:
      return Fault::kBadRequestLine;
    case Version::kOther:
      return Fault::kVersionNotSupported;
    case Version::kOurs:
      break;
  }
  if (!isToken(method)) return Fault::kBadMethod;
  if (uri.empty()) return Fault::kBadRequestUri;
  return requestUriFault(uri);
}

// The start line's rules; `method` is set to a request's method. The line
// as nearly every message has it is read here: a request line of a token, a
// URI and " SIP/2.0", or a status line from "SIP/2.0 " and three digits.
inline Fault startLineFault(std::string_view line, const char* end, std::string_view* method) {
  const size_t size = line.size();
  const char* const s = line.data();
  if (size >= 11 && std::memcmp(s, "SIP/2.0 ", 8) == 0) {
    const char* code = s + 8;
    if (isDigit(code[0]) && isDigit(code[1]) && isDigit(code[2]) && (size == 11 || code[3] == ' ')) {
      return code[0] >= '1' && code[0] <= '6' ? Fault::kNone : Fault::kBadStatusCode;
    }
  } else if (size >= 11 && std::memcmp(s + size - 8, " SIP/2.0", 8) == 0) {
    size_t length = capitalsBeforeSpace(s, end);
    if (length == 0) {
      while (hasClass(s[length], kTokenChar)) ++length;  // stops at the space before the version
    }
    if (length != 0 && s[length] == ' ' && length + 1 < size - 8) {
      *method = line.substr(0, length);
      const std::string_view uri = line.substr(length + 1, size - 8 - length - 1);
      // A '?' (headers, or a user part holding one) is read the long way.
      if (uri.size() >= 4 && std::memcmp(uri.data(), "sip:", 4) == 0 &&
          std::memchr(uri.data(), '?', uri.size()) == nullptr) {
        if (uri.size() <= 32 && end - uri.data() >= 32 && (uriWindow(uri.data()).bad & lowBits(uri.size())) == 0) {
          return Fault::kNone;
        }
        return hasOnlyUriChars(uri) ? Fault::kNone : Fault::kUnescapedRequestUri;
      }
      return requestUriFault(uri);
    }
  }
  if (!startsWithSip(line)) *method = line.substr(0, line.find(' '));
  return startLineFaultSlow(line);
}

// Calls `visit` on each comma-separated item of a header value (commas
// inside quotes or angle brackets kept) until it returns true; true then.
template <typename Visit>
bool forEachItem(std::string_view value, Visit visit) {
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

// `item` is one address of a From, To or Contact value, read the long way.
__attribute__((noinline)) Fault addressFaultSlow(std::string_view item) {
  if (colonBeforeBracket(item)) return Fault::kMalformedAddress;
  // RFC 3261 20: a URI holding a comma, question mark or semicolon must be
  // written in angle brackets; in an addr-spec the '?' cannot be read as
  // anything else (RFC 4475 3.1.2.13). White space before an addr-spec's
  // parameters is LWS the grammar allows (libosip2 keeps it in a URI of
  // another scheme than sip or sips; the parse trims it there).
  if (item.find('<') == std::string_view::npos && item.substr(0, item.find(';')).find('?') != std::string_view::npos) {
    return Fault::kMalformedAddress;
  }
  std::optional<std::string_view> uri = addressUri(item);
  if (!uri || uri->empty()) return Fault::kMalformedAddress;
  if (!hasOnlyUriChars(*uri)) return Fault::kUnescapedAddress;
  return Fault::kNone;
}

// `item` is one address of a From, To or Contact value; the text it is in
// goes on to `end`.
__attribute__((noinline)) Fault addressFault(std::string_view item, const char* end) {
  // "<uri>...", "Name <uri>..." or "\"Name\" <uri>..." with the URI and its
  // '>' in the first 32 bytes, no backslash in a quoted name and no '%' in
  // the URI: one look at those bytes. Anything else is read the long way.
  if (item.size() >= 3 && end - item.data() >= 32) {
    const uint32_t inItem = lowBits(item.size());
    uint32_t open = 1;  // the '<'
    if (item[0] != '<') {
      const NameMarks marks = nameMarks(item.data());
      const uint32_t quotes = marks.quotes & inItem;
      uint32_t after = ~uint32_t{0};  // where the '<' may be
      if (quotes != 0) {
        // A quoted name must open the value and close before the '<'.
        const uint32_t rest = quotes & (quotes - 1);
        const uint32_t closed = rest & (0 - rest);
        if ((quotes & 1) == 0 || closed == 0 || (marks.escapes & (closed - 1)) != 0) return addressFaultSlow(item);
        after = ~(closed | (closed - 1));
      }
      const uint32_t opens = marks.opens & after & inItem;
      open = opens & (0 - opens);
      if (open == 0 || (quotes & after & (open - 1)) != 0) return addressFaultSlow(item);
      if (quotes == 0 && std::memchr(item.data(), ':', static_cast<size_t>(__builtin_ctz(open)))) {
        return addressFaultSlow(item);
      }
    }
    const UriWindow window = uriWindow(item.data());
    const uint32_t beyond = ~(open | (open - 1));  // past the '<'
    const uint32_t closes = window.closes & inItem & beyond;
    const uint32_t uri = ((closes & (0 - closes)) - 1) & beyond;
    if (closes != 0 && uri != 0 && (window.bad & uri) == 0) return Fault::kNone;
  }
  return addressFaultSlow(item);
}

// A CSeq value the long way.
__attribute__((noinline)) Fault cseqFault(std::string_view value, std::string_view method) {
  // LWS between the two, a folded line's CR LF among it.
  size_t gap = 0;
  while (gap < value.size() && !isSpace(value[gap])) ++gap;
  std::string_view cseqMethod = gap == value.size() ? std::string_view() : trimSpace(value.substr(gap));
  if (!readNumber(value.substr(0, gap), kMaxCSeq, nullptr)) return Fault::kBadCSeqNumber;
  if (!isToken(cseqMethod)) return Fault::kBadCSeqMethod;
  if (!method.empty() && cseqMethod != method) return Fault::kCSeqMismatch;
  return Fault::kNone;
}

// True when the `size` bytes at `a` and at `b` are the same; both texts go
// on to `end` at least.
inline bool sameBytes(const char* a, const char* b, size_t size, const char* end) {
#if defined(__SSE2__)
  if (size <= 16 && end - a >= 16 && end - b >= 16) {
    const uint32_t want = lowBits(size);
    return (bitsOf(_mm_cmpeq_epi8(loadBlock(a), loadBlock(b))) & want) == want;
  }
#else
  (void)end;
#endif
  return std::memcmp(a, b, size) == 0;
}

// A Contact value of several addresses.
__attribute__((cold, noinline)) Fault contactListFault(std::string_view value, const char* end) {
  Fault fault = Fault::kNone;
  forEachItem(value, [&fault, end](std::string_view item) {
    fault = item == "*" ? Fault::kNone : addressFault(item, end);
    return fault != Fault::kNone;
  });
  return fault;
}

// Fields of the walk that the value rules read and keep.
struct ValueState {
  std::string_view method;  // a request's
  const char* end;          // of the text
  uint64_t contentLength = 0;
  bool hasContentLength = false;
};

// The value rules of one header of a kind they look at (`value` trimmed).
__attribute__((noinline)) Fault valueFault(HeaderKind kind, std::string_view value, ValueState& state) {
  switch (kind) {
    case HeaderKind::kFrom:
    case HeaderKind::kTo:
      return addressFault(value, state.end);
    case HeaderKind::kContact:
      // One address, as nearly every Contact is; a list out of line.
      if (value.find(',') != std::string_view::npos) return contactListFault(value, state.end);
      return value == "*" ? Fault::kNone : addressFault(value, state.end);
    case HeaderKind::kCSeq: {
      // "number METHOD" with one space and the request's method, as nearly
      // every CSeq is, is read here; any other value the long way.
      const char* const v = value.data();
      size_t digits = 0;
      uint32_t number = 0;
      while (digits < value.size() && digits < 9 && isDigit(v[digits])) number = number * 10 + (v[digits++] - '0');
      const size_t rest = value.size() - digits - 1;
      // A response's CSeq names any method; a request's its own.
      if (digits != 0 && digits < value.size() && v[digits] == ' ' &&
          (state.method.empty()
               ? isToken(value.substr(digits + 1))
               : rest == state.method.size() && sameBytes(v + digits + 1, state.method.data(), rest, state.end))) {
        return Fault::kNone;
      }
      return cseqFault(value, state.method);
    }
    case HeaderKind::kContentLength: {
      uint64_t length = 0;
      if (!readNumber(value, UINT64_MAX / 10, &length)) return Fault::kBadContentLength;
      if (state.hasContentLength && state.contentLength != length) return Fault::kConflictingContentLength;
      state.contentLength = length;
      state.hasContentLength = true;
      return Fault::kNone;
    }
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

// Whether the rules look at the value of a header of this kind at all.
constexpr uint32_t kindBits(std::initializer_list<HeaderKind> kinds) {
  uint32_t bits = 0;
  for (HeaderKind kind : kinds) bits |= uint32_t{1} << static_cast<unsigned>(kind);
  return bits;
}

// The kinds whose values the rules look at, and those that may appear once.
constexpr uint32_t kCheckedKinds =
    kindBits({HeaderKind::kContentLength, HeaderKind::kCSeq, HeaderKind::kMaxForwards, HeaderKind::kExpires,
              HeaderKind::kDate, HeaderKind::kFrom, HeaderKind::kTo, HeaderKind::kContact});
constexpr uint32_t kSingleKinds =
    kindBits({HeaderKind::kFrom, HeaderKind::kTo, HeaderKind::kCallId, HeaderKind::kCSeq, HeaderKind::kMaxForwards,
              HeaderKind::kExpires, HeaderKind::kDate});

// The first of the headers that may appear once and came again, in this
// order.
__attribute__((cold, noinline)) HeaderKind firstRepeated(uint32_t repeated) {
  static constexpr HeaderKind kSingle[] = {HeaderKind::kFrom,    HeaderKind::kTo,          HeaderKind::kCallId,
                                           HeaderKind::kCSeq,    HeaderKind::kMaxForwards, HeaderKind::kExpires,
                                           HeaderKind::kDate};
  for (HeaderKind kind : kSingle) {
    if ((repeated >> static_cast<unsigned>(kind) & 1) != 0) return kind;
  }
  return HeaderKind::kOther;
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

// Header names messages usually carry (lower case), found by one table
// lookup and one compare of the bytes before the colon; any other name is
// read character by character.
struct KnownName {
  std::string_view lower;
  HeaderKind kind;
};

constexpr KnownName kKnownNames[] = {
    {"via", HeaderKind::kVia},
    {"v", HeaderKind::kVia},
    {"from", HeaderKind::kFrom},
    {"f", HeaderKind::kFrom},
    {"to", HeaderKind::kTo},
    {"t", HeaderKind::kTo},
    {"call-id", HeaderKind::kCallId},
    {"i", HeaderKind::kCallId},
    {"cseq", HeaderKind::kCSeq},
    {"contact", HeaderKind::kContact},
    {"m", HeaderKind::kContact},
    {"max-forwards", HeaderKind::kMaxForwards},
    {"expires", HeaderKind::kExpires},
    {"date", HeaderKind::kDate},
    {"content-length", HeaderKind::kContentLength},
    {"l", HeaderKind::kContentLength},
    {"content-type", HeaderKind::kContentType},
    {"c", HeaderKind::kContentType},
    {"route", HeaderKind::kRoute},
    {"record-route", HeaderKind::kRecordRoute},
    {"allow", HeaderKind::kOther},
    {"supported", HeaderKind::kOther},
    {"user-agent", HeaderKind::kOther},
    {"server", HeaderKind::kOther},
    {"session-expires", HeaderKind::kOther},
    {"min-se", HeaderKind::kOther},
    {"authorization", HeaderKind::kOther},
    {"proxy-authorization", HeaderKind::kOther},
    {"www-authenticate", HeaderKind::kOther},
    {"proxy-authenticate", HeaderKind::kOther},
    {"authentication-info", HeaderKind::kOther},
    {"event", HeaderKind::kOther},
    {"subscription-state", HeaderKind::kOther},
    {"allow-events", HeaderKind::kOther},
    {"require", HeaderKind::kOther},
    {"proxy-require", HeaderKind::kOther},
    {"unsupported", HeaderKind::kOther},
    {"accept", HeaderKind::kOther},
    {"accept-encoding", HeaderKind::kOther},
    {"accept-language", HeaderKind::kOther},
    {"min-expires", HeaderKind::kOther},
    {"refer-to", HeaderKind::kOther},
    {"referred-by", HeaderKind::kOther},
    {"replaces", HeaderKind::kOther},
    {"subject", HeaderKind::kOther},
    {"rseq", HeaderKind::kOther},
    {"rack", HeaderKind::kOther},
    {"content-disposition", HeaderKind::kOther},
    {"content-encoding", HeaderKind::kOther},
    {"mime-version", HeaderKind::kOther},
    {"organization", HeaderKind::kOther},
    {"timestamp", HeaderKind::kOther},
    {"warning", HeaderKind::kOther},
    {"retry-after", HeaderKind::kOther},
    {"reason", HeaderKind::kOther},
    {"privacy", HeaderKind::kOther},
    {"p-asserted-identity", HeaderKind::kOther},
    {"p-preferred-identity", HeaderKind::kOther},
    {"priority", HeaderKind::kOther},
    {"call-info", HeaderKind::kOther},
    {"alert-info", HeaderKind::kOther},
    {"error-info", HeaderKind::kOther},
    {"sip-etag", HeaderKind::kOther},
    {"sip-if-match", HeaderKind::kOther},
};

// The table slot of a name by its length and first and last letters; the
// multiplier was picked so that the names above take a slot each.
constexpr uint32_t nameSlot(size_t length, char first, char last) {
  const uint32_t key = static_cast<uint32_t>(length) | uint32_t{static_cast<uint8_t>(first | 0x20)} << 8 |
                       uint32_t{static_cast<uint8_t>(last | 0x20)} << 16;
  return (key * 0xa9918981u) >> 24;
}

struct NameTable {
  alignas(16) char lower[256][32];  // zero after the name
  uint8_t length[256];              // 0 for a free slot
  HeaderKind kind[256];
};

constexpr NameTable makeNameTable() {
  NameTable table{};
  for (const KnownName& known : kKnownNames) {
    if (known.lower.empty() || known.lower.size() > 31) throw "a known header name must fit the window";
    const uint32_t slot = nameSlot(known.lower.size(), known.lower.front(), known.lower.back());
    if (table.length[slot] != 0) throw "two known header names share a slot: pick another multiplier";
    for (size_t i = 0; i < known.lower.size(); ++i) table.lower[slot][i] = known.lower[i];
    table.length[slot] = static_cast<uint8_t>(known.lower.size());
    table.kind[slot] = known.kind;
  }
  return table;
}

constexpr NameTable kNameTable = makeNameTable();

// When the header line at `line` (its last line ending at `stop`) starts
// with a known name and its colon, the name's kind and the colon.
bool knownName(const char* line, const char* stop, const char* end, HeaderKind* kind, const char** colon) {
  // 32 bytes from the line's start, zeros past the text's end.
  char buffer[32];
  const char* window = line;
  if (end - line < 32) {
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, line, static_cast<size_t>(end - line));
    window = buffer;
  }
  // Most names end in the first 16 bytes: the next 16 are read only when not.
  const Block low = loadBlock(window);
  uint32_t colons = equalBits(low, ':');
  unsigned length = 0;
  uint32_t slot = 0;
  uint32_t same = 0;
  if (colons != 0) {
    length = static_cast<unsigned>(__builtin_ctz(colons));
    if (length == 0) return false;
    slot = nameSlot(length, window[0], window[length - 1]);
    if (kNameTable.length[slot] != length) return false;
    same = nameBits(low, loadBlock(kNameTable.lower[slot]));
  } else {
    const Block high = loadBlock(window + 16);
    colons = equalBits(high, ':');
    if (colons == 0) return false;
    length = 16 + static_cast<unsigned>(__builtin_ctz(colons));
    slot = nameSlot(length, window[0], window[length - 1]);
    if (kNameTable.length[slot] != length) return false;
    same = nameBits(low, loadBlock(kNameTable.lower[slot])) |
           nameBits(high, loadBlock(kNameTable.lower[slot] + 16)) << 16;
  }
  const uint32_t name = (uint32_t{1} << length) - 1;
  if ((same & name) != name || line + length >= stop) return false;
  *kind = kNameTable.kind[slot];
  *colon = line + length;
  return true;
}

}  // namespace

HeaderKind headerKind(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return isToken(name) ? kindOfName(name) : HeaderKind::kOther;
}

namespace {

// A URI of fewer than sixteen characters, one character a step.
__attribute__((noinline)) bool hasOnlyShortUriChars(std::string_view uri) {
  for (size_t i = 0; i < uri.size(); ++i) {
    if (hasClass(uri[i], kUriChar)) continue;
    if (uri[i] != '%' || uri.size() - i < 3 || !isHex(uri[i + 1]) || !isHex(uri[i + 2])) return false;
    i += 2;
  }
  return true;
}

}  // namespace

bool hasOnlyUriChars(std::string_view uri) {
  if (uri.size() < 16) return hasOnlyShortUriChars(uri);
  const char* p = uri.data();
  const char* const end = p + uri.size();
  while (p < end) {
    // Sixteen characters a step; the last step reads the sixteen before the
    // end, of which those already read are shifted out.
    const size_t left = static_cast<size_t>(end - p);
    const char* const at = left >= 16 ? p : end - 16;
    const unsigned shift = left >= 16 ? 0 : static_cast<unsigned>(16 - left);
    const uint32_t bad = nonUriBits(loadBlock(at)) >> shift;
    if (bad == 0) {
      p = at + 16;
      continue;
    }
    p += __builtin_ctz(bad);
    // Any octet may be escaped, a NUL too (RFC 4475 3.1.1.4).
    if (*p != '%' || end - p < 3 || !isHex(p[1]) || !isHex(p[2])) return false;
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

namespace {

// A name not among the known ones: token characters, white space, then the
// colon; false when the line has none such.
__attribute__((noinline)) bool readName(const char* line, const char* stop, HeaderKind* kind, const char** colon) {
  const char* nameEnd = line;
  while (nameEnd < stop && hasClass(*nameEnd, kTokenChar)) ++nameEnd;
  const char* at = nameEnd;
  while (at < stop && (*at == ' ' || *at == '\t')) ++at;
  if (nameEnd == line || at == stop || *at != ':') return false;
  *kind = kindOfName(std::string_view(line, static_cast<size_t>(nameEnd - line)));
  *colon = at;
  return true;
}

// True when a line (folded lines included) holds a CR that no LF follows
// and that does not end the text. libosip2 ends a line there, so what
// follows would be a header line these rules never looked at.
bool hasBareCr(const char* from, const char* stop, const char* end) {
  for (const void* cr = std::memchr(from, '\r', static_cast<size_t>(stop - from)); cr;) {
    const char* at = static_cast<const char*>(cr);
    if (at + 1 < end && at[1] != '\n') return true;
    cr = std::memchr(at + 1, '\r', static_cast<size_t>(stop - at - 1));
  }
  return false;
}

// The first rule `text` breaks, and the header kind it names.
__attribute__((noinline)) Fault messageFault(std::string_view text, HeaderKind* faultKind) {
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
  const char* next = nullptr;
  const char* lineStop = lineEnd(p, begin, end, &next);
  ValueState state{{}, end};
  const Fault startFault = startLineFault(std::string_view(p, static_cast<size_t>(lineStop - p)), end, &state.method);
  if (startFault != Fault::kNone) return startFault;
  if (hasBareCr(p, lineStop, end)) return Fault::kBadStartLine;
  // A status code with no space after it: libosip2 takes the text up to the
  // next CR LF for the reason, header lines and all.
  if (next < end && lineStop - p == 11 && strncasecmp(p, "SIP/2.0 ", 8) == 0) return Fault::kBadStartLine;
  p = next;

  // Kinds seen, and kinds seen twice; values are checked for the kinds in
  // `checking`, until the first fault.
  uint32_t seen = 0;
  uint32_t repeated = 0;
  uint32_t checking = kCheckedKinds;
  Fault fault = Fault::kNone;
  size_t body = 0;  // bytes after the empty line (none without one)
  while (p < end) {
    lineStop = lineEnd(p, begin, end, &next);
    if (lineStop == p) {
      body = static_cast<size_t>(end - next);
      break;
    }
    // Continuation lines (starting with white space) belong to this header.
    if (next < end && (*next == ' ' || *next == '\t')) lineStop = foldedLineEnd(next, begin, end, &next);
    const char* const lineStart = p;
    p = next;
    HeaderKind kind = HeaderKind::kOther;
    const char* colon = nullptr;
    if (!knownName(lineStart, lineStop, end, &kind, &colon) && !readName(lineStart, lineStop, &kind, &colon)) {
      return Fault::kMalformedHeaderLine;
    }
    if (hasBareCr(colon, lineStop, end)) return Fault::kMalformedHeaderLine;
    const uint32_t bit = uint32_t{1} << static_cast<unsigned>(kind);
    repeated |= seen & bit;
    seen |= bit;
    if ((checking & bit) == 0) continue;
    fault = valueFault(kind, trimSpace(std::string_view(colon + 1, static_cast<size_t>(lineStop - colon - 1))), state);
    *faultKind = kind;
    if (fault != Fault::kNone) checking = 0;
  }
  // Headers that may appear once; Content-Length may repeat only with the
  // same value.
  if ((repeated & kSingleKinds) != 0) {
    *faultKind = firstRepeated(repeated);
    return Fault::kDuplicate;
  }
  if (fault != Fault::kNone || !state.hasContentLength) return fault;
  if (state.contentLength > Message::kMaxMessageSize) return Fault::kContentLengthTooLarge;
  return state.contentLength > body ? Fault::kContentLengthBeyond : Fault::kNone;
}


// ---- The quick walk ----
// Nearly every received message is accepted, and libosip2's parse beside
// the checks nearly fills the instruction cache: so a message is first
// walked by a small loop that only says "certainly meets the rules", with
// what it knows of header kinds in tables rather than in code. Whatever it
// is not sure of (an escape, a folded line, a Date, a list of Contacts, a
// repeated header, ...) goes to messageFault(), which alone names faults:
// refusals and their order are its.

// The kinds whose values the quick walk reads (the Date's it leaves to the
// full walk), and those that may come once in a message it accepts: a
// second Content-Length, or a second Contact, is left to the full walk.
constexpr uint32_t kQuickValueKinds = kCheckedKinds;
constexpr uint32_t kQuickSingleKinds =
    kSingleKinds | kindBits({HeaderKind::kContentLength, HeaderKind::kContact});
static_assert((kQuickValueKinds & ~kQuickSingleKinds) == 0, "a kind whose value is read may come once");

// The quick walk reads the text where it lies, sixteen bytes a step, and
// its steps may read up to kQuickSlack bytes past the text's end. That is
// safe while those bytes lie in the page of the text's last byte, and what
// they hold never makes it accept: every line it takes ends before the
// text's end. A text that ends nearer its page's end is walked in a copy
// (or, when longer than kQuickWindow, left to the full walk). The
// sanitizers are told that those reads are meant; everything else is
// checked as usual.
constexpr size_t kQuickSlack = 64;
constexpr size_t kQuickWindow = 2048;
constexpr uintptr_t kPageSize = 4096;  // the smallest page of any target: larger ones hold whole 4 KB pages

#define ITULVEX_READS_PAST_END __attribute__((no_sanitize("address", "thread")))

ITULVEX_READS_PAST_END inline __attribute__((always_inline)) Block loadPast(const char* p) {
#if defined(__SSE2__)
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
#else
  Block out;
  for (unsigned i = 0; i < 16; ++i) out.bytes[i] = static_cast<unsigned char>(p[i]);
  return out;
#endif
}

// True when the `size` bytes at `a` and at `b` are the same, for a size up
// to sixteen, looked at once as the walk's steps look (so reading past the
// end); false for a longer size. A request's method was compared through
// libc's memcmp, four lines of code beside libosip2's on every request; a
// method longer than sixteen bytes now goes to the full walk.
ITULVEX_READS_PAST_END inline __attribute__((always_inline)) bool sameShortPast(const char* a, const char* b,
                                                                                  size_t size) {
#if defined(__SSE2__)
  const uint32_t want = lowBits(size);
  return size <= 16 && (bitsOf(_mm_cmpeq_epi8(loadPast(a), loadPast(b))) & want) == want;
#else
  return size <= 16 && std::memcmp(a, b, size) == 0;
#endif
}

// The first `c` from `p` on, or `limit` when none comes before it.
ITULVEX_SIP_HOT ITULVEX_READS_PAST_END __attribute__((noinline)) const char* findByte(const char* p,
                                                                                      const char* limit, char c) {
  for (;; p += 16) {
    const uint32_t found = equalBits(loadPast(p), c);
    if (found != 0) {
      const char* at = p + __builtin_ctz(found);
      return at < limit ? at : limit;
    }
    if (limit - p <= 16) return limit;
  }
}

// The bits of a block's CRs that no line feed follows (reading the block
// after it for bit 15).
ITULVEX_READS_PAST_END inline __attribute__((always_inline)) uint32_t bareCrBits(const char* p, Block x) {
  return equalBits(x, '\r') & ~equalBits(loadPast(p + 1), '\n');
}

// The first line feed from `p` on, or `end` when none comes before it or a
// CR that no line feed follows comes before it (libosip2 ends a line there,
// so the text after it would be a header line read by libosip2 alone).
ITULVEX_SIP_HOT ITULVEX_READS_PAST_END __attribute__((noinline)) const char* lineFeed(const char* p,
                                                                                      const char* end) {
  for (;; p += 16) {
    const Block x = loadPast(p);
    const uint32_t feeds = equalBits(x, '\n');
    // The bare CRs before the first line feed, or in the whole block.
    if ((bareCrBits(p, x) & ((feeds & (0u - feeds)) - 1)) != 0) return end;
    if (feeds != 0) {
      const char* at = p + __builtin_ctz(feeds);
      return at < end ? at : end;
    }
    if (end - p <= 16) return end;
  }
}

// The first byte from `p` on that may not stand unescaped in a URI ('%'
// among them: escapes are left to the full walk) or is `also`, or `limit`
// when none comes before it.
ITULVEX_SIP_HOT ITULVEX_READS_PAST_END __attribute__((noinline)) const char* uriEnd(const char* p, const char* limit,
                                                                                    char also) {
  for (;; p += 16) {
    const Block x = loadPast(p);
    const uint32_t found = nonUriBits(x) | equalBits(x, also);
    if (found != 0) {
      const char* at = p + __builtin_ctz(found);
      return at < limit ? at : limit;
    }
    if (limit - p <= 16) return limit;
  }
}

// True when the bytes from `p` to `e` are all of class `bit` (none: true).
ITULVEX_SIP_HOT __attribute__((noinline)) bool allOfClass(const char* p, const char* e, uint8_t bit) {
  for (; p < e; ++p) {
    if (!hasClass(*p, bit)) return false;
  }
  return true;
}

// True when the text from `text` to `end` certainly meets every rule
// messageFault() checks; false when it may not (messageFault() then
// decides). Reads up to kQuickSlack bytes past `end`.
ITULVEX_SIP_HOT ITULVEX_READS_PAST_END __attribute__((noinline)) bool quickWalk(const char* const text,
                                                                                const char* const end,
                                                                                LineMap* const map) {
  // The start line: "SIP/2.0 " and a status from 100 to 699, or capitals, a
  // sip: URI without a '?' (headers, which a Request-URI may not carry, or
  // an odd user part: the full walk tells them apart) and " SIP/2.0".
  const char* nl = lineFeed(text, end);
  if (nl == end || nl == text) return false;
  const char* stop = nl - (nl[-1] == '\r');
  const size_t lineSize = static_cast<size_t>(stop - text);
  map->startLineStop = static_cast<uint32_t>(lineSize);
  size_t count = 0;
  const char* method = text;
  size_t methodSize = 0;
  if (lineSize < 11) return false;
  if (std::memcmp(text, "SIP/2.0 ", 8) == 0) {
    // A status code with no space after it is left to the full walk.
    if (text[8] < '1' || text[8] > '6' || !hasClass(text[9], kDigitChar) || !hasClass(text[10], kDigitChar) ||
        lineSize == 11 || text[11] != ' ') {
      return false;
    }
  } else {
    const char* space = text;
    while (hasClass(*space, kCapital)) ++space;
    methodSize = static_cast<size_t>(space - text);
    if (methodSize == 0 || *space != ' ' || std::memcmp(stop - 8, " SIP/2.0", 8) != 0 ||
        std::memcmp(space + 1, "sip:", 4) != 0 || uriEnd(space + 1, stop - 8, '?') != stop - 8) {
      return false;
    }
  }

  uint32_t seen = 0;
  uint32_t repeated = 0;
  // Where the value of the last header of each kind starts (its colon) and
  // ends; read only for the kinds in `seen`.
  const char* colonOf[static_cast<size_t>(HeaderKind::kCount)];
  const char* stopOf[static_cast<size_t>(HeaderKind::kCount)];
  for (;;) {
    // The line's first 32 bytes hold the whole of most lines, and its first
    // sixteen its name's colon nearly always. A CR that no line feed follows
    // sends the text to the full walk, as lineFeed() does: one before the
    // byte ahead of the first line feed has no line feed after it, and the
    // window's last byte is left to lineFeed(), which reads the byte after it.
    const char* const line = nl + 1;
    const Block head = loadPast(line);
    const Block more = loadPast(line + 16);
    const uint32_t feeds = equalBits(head, '\n') | equalBits(more, '\n') << 16;
    const uint32_t crs = equalBits(head, '\r') | equalBits(more, '\r') << 16;
    const uint32_t colons = equalBits(head, ':');
    if ((crs & (((feeds & (0u - feeds)) - 1) >> 1)) != 0) return false;
    nl = feeds != 0 ? line + __builtin_ctz(feeds) : lineFeed(line + 31, end);
    if (nl >= end) return false;
    // nl[-1] is the line's last byte, or the line feed before an empty line.
    stop = nl - (nl[-1] == '\r');
    if (stop == line) break;
    // A folded line needs no look here: its continuation, taken as a line of
    // its own, starts with white space, which no header name does.
    const char* const colon = colons != 0 ? line + __builtin_ctz(colons) : findByte(line + 16, stop, ':');
    const size_t nameSize = static_cast<size_t>(colon - line);
    if (colon >= stop || nameSize == 0) return false;
    // A known name in one lookup and compare; another name of token
    // characters is some other header.
    // A slot's name is under 32 bytes long, so the name's mask is made only
    // once the lengths agree.
    HeaderKind kind = HeaderKind::kOther;
    const uint32_t slot = nameSlot(nameSize, line[0], colon[-1]);
    if (kNameTable.length[slot] == nameSize &&
        (~(nameBits(head, loadBlock(kNameTable.lower[slot])) |
           (nameSize > 16 ? nameBits(more, loadBlock(kNameTable.lower[slot] + 16)) << 16 : 0)) &
         ((uint32_t{1} << nameSize) - 1)) == 0) {
      kind = kNameTable.kind[slot];
    } else if (!allOfClass(line, colon, kTokenChar)) {
      return false;
    }
    const uint32_t bit = uint32_t{1} << static_cast<unsigned>(kind);
    repeated |= seen & bit;
    seen |= bit;
    // Only where the value lies is kept here, whatever the kind, so the
    // loop's branches do not depend on which header a line is; the values
    // are read below in a fixed order, once each.
    colonOf[static_cast<size_t>(kind)] = colon;
    stopOf[static_cast<size_t>(kind)] = stop;
    if (count < LineMap::kMaxHeaders) {
      map->headers[count] = {static_cast<uint32_t>(line - text), static_cast<uint32_t>(colon - text),
                             static_cast<uint32_t>(stop - text)};
    }
    ++count;
  }
  map->count = count;
  map->bodyOffset = static_cast<uint32_t>(nl + 1 - text);
  if ((repeated & kQuickSingleKinds) != 0 || (seen & kindBits({HeaderKind::kDate})) != 0) return false;
  const size_t body = static_cast<size_t>(end - (nl + 1));
  // The value after the one space that nearly always follows the colon.
  // More white space is not trimmed: an address reads the same with it,
  // other values then fail the rules below (the full walk trims, and
  // decides). A kind not seen is not looked at.
  auto value = [&colonOf](HeaderKind kind) {
    const char* const colon = colonOf[static_cast<size_t>(kind)];
    return colon + 1 + (colon[1] == ' ');
  };
  auto has = [seen](HeaderKind kind) { return (seen >> static_cast<unsigned>(kind) & 1) != 0; };
  auto stopAt = [&stopOf](HeaderKind kind) { return stopOf[static_cast<size_t>(kind)]; };
  // Addresses: "<uri>", "Name <uri>" or "\"Name\" <uri>" (no backslash in
  // the quotes), then anything; a Contact of one address only.
  for (const HeaderKind kind : {HeaderKind::kFrom, HeaderKind::kTo, HeaderKind::kContact}) {
    if (!has(kind)) continue;
    const char* const v = value(kind);
    const char* const e = stopAt(kind);
    if (kind == HeaderKind::kContact && findByte(v, e, ',') != e) return false;
    const char* const open = findByte(v, e, '<');
    if (open == e) return false;
    if (open != v) {
      // A ':' before the '<' (a name that is no name, or a '<' inside an
      // addr-spec's parameters) is left to the full walk.
      if (findByte(v, open, ':') != open) return false;
      const char* const quote = findByte(v, open, '"');
      if (quote != open) {
        const char* const closing = findByte(quote + 1, open, '"');
        if (closing == open || findByte(quote + 1, closing, '\\') != closing ||
            findByte(closing + 1, open, '"') != open) {
          return false;
        }
      }
    }
    // URI characters up to the '>' ('>' is none).
    const char* const close = uriEnd(open + 1, e, '>');
    if (close == e || *close != '>' || close == open + 1) return false;
  }
  if (has(HeaderKind::kCSeq)) {
    // "number METHOD", the request's method or, in a response, any.
    const char* const v = value(HeaderKind::kCSeq);
    const char* const e = stopAt(HeaderKind::kCSeq);
    const char* digits = v;
    while (digits < e && hasClass(*digits, kDigitChar)) ++digits;
    if (digits == v || digits == e || digits - v > 9 || *digits != ' ') return false;
    const char* const name = digits + 1;
    const size_t nameLength = static_cast<size_t>(e - name);
    if (methodSize != 0 ? nameLength != methodSize || !sameShortPast(name, method, methodSize)
                        : nameLength == 0 || !allOfClass(name, e, kTokenChar)) {
      return false;
    }
  }
  // Numbers of digits only, each up to its limit; the Content-Length's is
  // kept (a message without one has no body to measure).
  static constexpr struct {
    HeaderKind kind;
    uint64_t max;
  } kNumbers[] = {{HeaderKind::kMaxForwards, kMaxHops},
                  {HeaderKind::kExpires, kMaxDelta},
                  {HeaderKind::kContentLength, UINT64_MAX / 10}};
  uint64_t contentLength = 0;
  for (const auto& rule : kNumbers) {
    if (!has(rule.kind)) continue;
    const char* const v = value(rule.kind);
    const char* const e = stopAt(rule.kind);
    if (v == e) return false;
    uint64_t number = 0;
    for (const char* d = v; d < e; ++d) {
      if (!hasClass(*d, kDigitChar)) return false;
      number = number * 10 + static_cast<uint64_t>(*d - '0');
      if (number > rule.max) return false;
    }
    if (rule.kind == HeaderKind::kContentLength) contentLength = number;
  }
  return contentLength <= body && contentLength <= Message::kMaxMessageSize;
}

// quickWalk() over a copy of a text that ends too near its page's end to
// be read in place.
__attribute__((cold, noinline)) bool quickWalkCopy(const char* text, size_t size, LineMap* map) {
  if (size > kQuickWindow) return false;
  alignas(16) char copy[kQuickWindow + kQuickSlack];
  std::memcpy(copy, text, size);
  std::memset(copy + size, 0, kQuickSlack);
  return quickWalk(copy, copy + size, map);
}

// quickWalk() for any text, in place where its last byte leaves
// kQuickSlack bytes of its page after it.
inline __attribute__((always_inline)) bool quickAccept(const char* text, size_t size, LineMap* map) {
  if (size == 0) return false;
  if ((reinterpret_cast<uintptr_t>(text + size - 1) & (kPageSize - 1)) < kPageSize - kQuickSlack) {
    return quickWalk(text, text + size, map);
  }
  return quickWalkCopy(text, size, map);
}

}  // namespace

std::optional<ParseError> checkMessageText(std::string_view text) {
  HeaderKind kind = HeaderKind::kOther;
  const Fault fault = messageFault(text, &kind);
  if (fault == Fault::kNone) return std::nullopt;
  return describe(fault, kind);
}

namespace {

// meetsMessageRules() for a text the quick walk was unsure of.
__attribute__((noinline)) bool meetsMessageRulesFully(std::string_view text, ParseError* why) {
  HeaderKind kind = HeaderKind::kOther;
  const Fault fault = messageFault(text, &kind);
  if (fault == Fault::kNone) return true;
  if (why) *why = describe(fault, kind);
  return false;
}

}  // namespace

bool meetsMessageRules(std::string_view text, ParseError* why) {
  LineMap unused;
  return meetsMessageRules(text, why, &unused);
}

ITULVEX_SIP_HOT bool meetsMessageRules(std::string_view text, ParseError* why, LineMap* lines) {
  lines->mapped = quickAccept(text.data(), text.size(), lines);
  return __builtin_expect(lines->mapped, 1) || meetsMessageRulesFully(text, why);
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
