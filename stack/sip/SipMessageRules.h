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
#include <new>
#include <optional>
#include <type_traits>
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

// The header lines of one message: as many as a message usually carries
// are kept in place, so cutting a message allocates nothing; more go to the
// heap.
class RawHeaders {
 public:
  RawHeaders() = default;
  RawHeaders(const RawHeaders& other) { *this = other; }
  RawHeaders& operator=(const RawHeaders& other);

  // A new header at the end, empty.
  RawHeader& emplace_back() {
    if (size_ < kInPlace && spill_.empty()) return *new (inPlace_ + sizeof(RawHeader) * size_++) RawHeader{};
    return spill();
  }
  const RawHeader* begin() const { return data(); }
  const RawHeader* end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const RawHeader& operator[](size_t i) const { return data()[i]; }

 private:
  static constexpr size_t kInPlace = 32;
  RawHeader& spill();
  const RawHeader* data() const {
    return spill_.empty() ? std::launder(reinterpret_cast<const RawHeader*>(inPlace_)) : spill_.data();
  }
  // Left uninitialised: RawHeader is plain data, and only the first size_
  // entries are ever read.
  alignas(RawHeader) unsigned char inPlace_[kInPlace * sizeof(RawHeader)];
  std::vector<RawHeader> spill_;
  size_t size_ = 0;
};

static_assert(std::is_trivially_copyable_v<RawHeader> && std::is_trivially_destructible_v<RawHeader>);

// The raw text cut into its parts; nothing is checked but the layout.
struct RawMessage {
  std::string_view startLine;
  RawHeaders headers;
  // Header lines without a colon, or whose name is not a token.
  std::vector<std::string_view> badLines;
  size_t bodyOffset = 0;  // first body byte (the text's size without a body)
  bool hasEmptyLine = false;
};

// Which of the kinds `name` (any case, compact forms too) is.
HeaderKind headerKind(std::string_view name);

// Cuts `text` (one message, leading CR and LF bytes allowed).
RawMessage splitRawMessage(std::string_view text);

// The first rule of the raw text that `text` (one message, leading CR and
// LF bytes allowed) breaks, before libosip2 reads it; nullopt when it meets
// them all.
std::optional<ParseError> checkMessageText(std::string_view text);
// The same for the path every received message takes (a smaller walk that
// only accepts comes first; what it is unsure of takes the full walk): true
// when `text` meets the rules; otherwise `why` (when not null) says which it
// breaks, as checkMessageText() would.
bool meetsMessageRules(std::string_view text, ParseError* why);

// Where the lines of a text lie, as offsets into it, when the smaller walk
// accepted it: enough to build its libosip2 message without cutting the
// text again. Left uninitialised but for what the walk sets.
struct LineMap {
  struct Header {
    uint32_t start;  // the name's first byte
    uint32_t colon;
    uint32_t stop;  // the CR (or LF) that ends the line
  };
  static constexpr size_t kMaxHeaders = 48;
  bool mapped;  // the smaller walk accepted the text; nothing else is set otherwise
  size_t count;  // header lines, also those past kMaxHeaders (which are not kept)
  uint32_t startLineStop;
  uint32_t bodyOffset;  // the first byte after the empty line
  Header headers[kMaxHeaders];
};
// meetsMessageRules(), also saying in `lines` where the lines lie when the
// smaller walk accepted the text.
bool meetsMessageRules(std::string_view text, ParseError* why, LineMap* lines);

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
