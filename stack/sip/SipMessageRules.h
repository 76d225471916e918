// What a received message must meet beyond what libosip2 checks, from the
// RFC 3261 grammar: the start line (SIP version, method token, status code,
// Request-URI characters), header lines, numbers in range (CSeq,
// Max-Forwards, Expires, Content-Length), Content-Length against the bytes
// that came, headers that may appear only once, the CSeq method, dates and
// the URIs of From, To and Contact. libosip2 reads several of these leniently
// (a status of 4294967301 as 5, a negative Content-Length as 0), so they are
// checked on the raw text before it parses.
//
// Threads: plain functions without state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stack/sip/Message.h"

namespace stack {

// The headers the rules look at, compact forms included; kOther for the rest.
enum class HeaderKind {
  kOther,
  kFrom,
  kTo,
  kCallId,
  kCSeq,
  kMaxForwards,
  kExpires,
  kDate,
  kContentLength,
  kContentType,
  kVia,
  kContact,
  kRoute,
  kRecordRoute,
  kCount,
};

// One header line of the raw text, continuation lines folded in.
struct RawHeader {
  std::string_view name;  // as written, without trailing white space
  HeaderKind kind = HeaderKind::kOther;
  std::string_view value;  // without surrounding white space
};

// The raw text cut into its parts; nothing is checked but the layout.
struct RawMessage {
  std::string_view startLine;
  std::vector<RawHeader> headers;
  // Header lines without a colon, or whose name is not a token.
  std::vector<std::string_view> badLines;
  size_t bodyOffset = 0;  // first body byte (the text's size without a body)
  bool hasEmptyLine = false;
};

// Which of the kinds `name` (any case, compact forms too) is.
HeaderKind headerKind(std::string_view name);

// Cuts `text` (one message, leading CR and LF bytes allowed).
RawMessage splitRawMessage(std::string_view text);

// Where the lines of a text that meets the rules lie, as offsets into it:
// enough to build its libosip2 message without cutting the text again
// (OsipBuild.h). Mapped only for a text that starts with its start line,
// has the empty line after its headers and no folded header line.
struct LineMap {
  struct Header {
    uint32_t start;  // the name's first byte
    uint32_t colon;
    uint32_t stop;  // the CR (or LF) that ends the line
  };
  static constexpr size_t kMaxHeaders = 48;
  bool mapped = false;  // nothing below is set otherwise
  size_t count = 0;     // header lines, also those past kMaxHeaders (which are not kept)
  uint32_t startLineStop = 0;
  uint32_t bodyOffset = 0;  // the first byte after the empty line
  Header headers[kMaxHeaders];
};

// The first rule of the raw text that `text` (one message, leading CR and
// LF bytes allowed) breaks, before libosip2 reads it; nullopt when it meets
// them all.
std::optional<ParseError> checkMessageText(std::string_view text);
// The same as a yes or no: true when `text` meets the rules; otherwise `why`
// (when not null) says which it breaks. `lines` (when not null) is told
// where the lines lie.
bool meetsMessageRules(std::string_view text, ParseError* why, LineMap* lines = nullptr);

// The header whose own parser refuses its value, for a message libosip2
// could not parse; nullopt when none can be blamed.
std::optional<ParseError> blameHeader(const RawMessage& raw);

// The URI of a name-addr ("Name <uri>;params") or addr-spec ("uri;params")
// header value, as written; nullopt when a quote or bracket does not close.
std::optional<std::string_view> addressUri(std::string_view value);
// True for RFC 3261 token characters.
bool isTokenChar(char c);
// True when `uri` is made of characters a URI may carry unescaped, with
// every '%' followed by two hex digits.
bool hasOnlyUriChars(std::string_view uri);
// True for an RFC 1123 date as a Date header carries it
// ("Sat, 13 Nov 2010 23:29:00 GMT").
bool isSipDate(std::string_view text);

}  // namespace stack
