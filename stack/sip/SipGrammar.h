// The pieces the rules of SipMessageRules.h are made of, shared by the files
// that hold them: character classes, how the text is cut into lines and
// header names, the faults the rules name, and the checks of the start line
// (SipStartLine.cpp) and of header values (SipHeaderValues.cpp). Internal to
// stack/sip.
//
// Threads: plain functions without state; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "stack/sip/SipMessageRules.h"

namespace stack::grammar {

// ---- Characters ----

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// White space as a header value may hold it: blanks and a folded line's line end.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

enum CharClass : uint8_t { kTokenClass = 1, kUriClass = 2 };

constexpr std::array<uint8_t, 256> makeCharClasses() {
  std::array<uint8_t, 256> table{};
  auto mark = [&table](std::string_view chars, uint8_t cls) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= cls;
  };
  for (int c = '0'; c <= '9'; ++c) table[c] |= kTokenClass | kUriClass;
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kTokenClass | kUriClass;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kTokenClass | kUriClass;
  mark("-.!%*_+`'~", kTokenClass);
  // unreserved, reserved and the brackets of an IPv6 reference
  mark("-_.!~*'();/?:@&=+$,[]", kUriClass);
  return table;
}

inline constexpr std::array<uint8_t, 256> kCharClasses = makeCharClasses();

inline bool hasClass(char c, CharClass cls) { return (kCharClasses[static_cast<unsigned char>(c)] & cls) != 0; }

// True for a non-empty run of token characters.
inline bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!hasClass(c, kTokenClass)) return false;
  }
  return true;
}

inline std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// True when `text` starts with "SIP/" in any letter case.
inline bool startsWithSip(std::string_view text) {
  return text.size() >= 4 && (text[0] | 0x20) == 's' && (text[1] | 0x20) == 'i' && (text[2] | 0x20) == 'p' &&
         text[3] == '/';
}

// A decimal number of digits only, at most `max`; false otherwise (also on
// an empty text, a sign or a fraction). `out` may be null.
bool readNumber(std::string_view text, uint64_t max, uint64_t* out);

// ---- Lines ----

// One line of a text, as offsets into it: [start, stop) is the line without
// its line end, `next` where the line after it starts.
struct Line {
  size_t start = 0;
  size_t stop = 0;
  size_t next = 0;
};

// The line starting at `from`: up to its LF (and a CR right before it), or
// to the text's end when no LF comes.
Line lineAt(std::string_view text, size_t from);
// The header line starting at `from`, with the continuation lines (starting
// with a blank) that follow it; `folded` (when not null) is set when there
// were any. An empty line (the end of the header block) stays alone.
Line headerLineAt(std::string_view text, size_t from, bool* folded = nullptr);

// Where a header line's name ends and its colon is.
struct HeaderName {
  HeaderKind kind = HeaderKind::kOther;
  size_t size = 0;   // of the name
  size_t colon = 0;  // the colon's offset in the line
};

// The name of a header line: token characters, blanks, then a colon;
// nullopt when the line has no such start.
std::optional<HeaderName> readHeaderName(std::string_view line);

// The kind of a name of token characters (any case, compact forms too).
HeaderKind kindOfName(std::string_view name);
// The name a refusal gives a kind ("From", ...; "header" for kOther).
const char* headerLabel(HeaderKind kind);

// ---- Faults ----

// Every rule a message can break; the text a refusal gives for each is in
// SipMessageRules.cpp.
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

// ---- The start line (SipStartLine.cpp) ----

// The start line's rules, for a status line or a request line; `method` is
// set to a request's method.
Fault startLineFault(std::string_view line, std::string_view* method);

// ---- Header values (SipHeaderValues.cpp) ----

// What the value rules of one message keep from header to header.
struct ValueState {
  std::string_view method;  // a request's, empty in a response
  uint64_t contentLength = 0;
  bool hasContentLength = false;
};

// True for the kinds whose values the rules look at.
bool hasValueRules(HeaderKind kind);
// The rules of one header's value (without surrounding white space).
Fault valueFault(HeaderKind kind, std::string_view value, ValueState& state);

}  // namespace stack::grammar
