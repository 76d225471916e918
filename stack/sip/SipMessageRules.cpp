// The walk over a received message's text: its lines in order, each checked
// by the rules of SipStartLine.cpp and SipHeaderValues.cpp, the headers that
// may come once counted, and the Content-Length held against the bytes that
// came. The first rule broken names the refusal.
#include "stack/sip/SipMessageRules.h"

#include <string>
#include <string_view>

#include "stack/sip/SipGrammar.h"

namespace stack {
namespace {

using grammar::Fault;
using grammar::Line;

ParseError describe(Fault fault, HeaderKind kind) {
  const std::string label = grammar::headerLabel(kind);
  switch (fault) {
    case Fault::kBadStartLine:
      return {400, "Bad start line"};
    case Fault::kUnsupportedVersion:
      return {505, "Unsupported SIP version"};
    case Fault::kBadStatusCode:
      return {400, "Bad status code"};
    case Fault::kBadRequestLine:
      return {400, "Bad request line"};
    case Fault::kVersionNotSupported:
      return {505, "Version Not Supported"};
    case Fault::kBadMethod:
      return {400, "Bad method"};
    case Fault::kBadRequestUri:
      return {400, "Bad Request-URI"};
    case Fault::kUnescapedRequestUri:
      return {400, "Unescaped character in Request-URI"};
    case Fault::kMalformedHeaderLine:
      return {400, "Malformed header line"};
    case Fault::kDuplicate:
      return {400, "Duplicate " + label + " header"};
    case Fault::kBadContentLength:
      return {400, "Bad Content-Length"};
    case Fault::kConflictingContentLength:
      return {400, "Conflicting Content-Length"};
    case Fault::kBadCSeqNumber:
      return {400, "Bad CSeq number"};
    case Fault::kBadCSeqMethod:
      return {400, "Bad CSeq method"};
    case Fault::kCSeqMismatch:
      return {400, "CSeq method does not match"};
    case Fault::kBadMaxForwards:
      return {400, "Bad Max-Forwards"};
    case Fault::kBadExpires:
      return {400, "Bad Expires"};
    case Fault::kBadDate:
      return {400, "Bad Date"};
    case Fault::kMalformedAddress:
      return {400, "Malformed " + label + " header"};
    case Fault::kUnescapedAddress:
      return {400, "Unescaped character in " + label + " URI"};
    case Fault::kContentLengthTooLarge:
      return {400, "Content-Length too large"};
    case Fault::kContentLengthBeyond:
      return {400, "Content-Length beyond the message"};
    case Fault::kNone:
      break;
  }
  return {400, "Malformed message"};
}

// The headers that may appear once in a message, in the order a message
// with several repeated names the first.
constexpr HeaderKind kSingleKinds[] = {HeaderKind::kFrom, HeaderKind::kTo,          HeaderKind::kCallId,
                                       HeaderKind::kCSeq, HeaderKind::kMaxForwards, HeaderKind::kExpires,
                                       HeaderKind::kDate};

// True when the text from `from` to `stop` holds a CR that no LF follows
// and that does not end the text. libosip2 ends a line there, so what
// follows would be a header line these rules never looked at.
bool hasBareCr(std::string_view text, size_t from, size_t stop) {
  for (size_t i = from; i < stop; ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n') return true;
  }
  return false;
}

// True for a status line of a code alone ("SIP/2.0 200"): libosip2 takes
// the text up to the next CR LF for its reason, header lines and all.
bool isCodeAlone(std::string_view line) {
  return line.size() == 11 && grammar::startsWithSip(line) && line.substr(4, 4) == "2.0 ";
}

// The first rule `text` breaks, and the header kind it names (`faultKind`).
// Where a message breaks several rules the one named is, in this order: the
// start line, a malformed header line, a repeated single header, the first
// bad value, then the Content-Length against the bytes that came. `lines`
// (when not null) is told where the lines of a plain text lie (see LineMap).
Fault messageFault(std::string_view text, HeaderKind* faultKind, LineMap* lines) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
  bool plain = pos == 0;  // lines are mapped only for a text that starts with its start line

  const Line start = grammar::lineAt(text, pos);
  const std::string_view startLine = text.substr(start.start, start.stop - start.start);
  grammar::ValueState values;
  const Fault startFault = grammar::startLineFault(startLine, &values.method);
  if (startFault != Fault::kNone) return startFault;
  if (hasBareCr(text, start.start, start.stop)) return Fault::kBadStartLine;
  if (start.next < text.size() && isCodeAlone(startLine)) return Fault::kBadStartLine;
  if (lines) lines->startLineStop = static_cast<uint32_t>(start.stop);

  int counts[static_cast<size_t>(HeaderKind::kCount)] = {};
  Fault valueFault = Fault::kNone;
  HeaderKind valueFaultKind = HeaderKind::kOther;
  bool hasEmptyLine = false;
  size_t body = 0;  // bytes after the empty line (none without one)
  size_t headerCount = 0;
  pos = start.next;
  while (pos < text.size()) {
    bool folded = false;
    const Line line = grammar::headerLineAt(text, pos, &folded);
    pos = line.next;
    if (line.stop == line.start) {
      hasEmptyLine = true;
      body = text.size() - line.next;
      if (lines) lines->bodyOffset = static_cast<uint32_t>(line.next);
      break;
    }
    const std::string_view whole = text.substr(line.start, line.stop - line.start);
    const std::optional<grammar::HeaderName> name = grammar::readHeaderName(whole);
    if (!name || hasBareCr(text, line.start, line.stop)) return Fault::kMalformedHeaderLine;
    plain = plain && !folded;
    if (lines && headerCount < LineMap::kMaxHeaders) {
      lines->headers[headerCount] = {static_cast<uint32_t>(line.start), static_cast<uint32_t>(line.start + name->colon),
                                     static_cast<uint32_t>(line.stop)};
    }
    ++headerCount;
    ++counts[static_cast<size_t>(name->kind)];
    // Values are checked up to the first that breaks a rule; the lines after
    // it are still cut, as a malformed line comes first.
    if (valueFault == Fault::kNone && grammar::hasValueRules(name->kind)) {
      valueFault = grammar::valueFault(name->kind, grammar::trimSpace(whole.substr(name->colon + 1)), values);
      valueFaultKind = name->kind;
    }
  }

  for (HeaderKind kind : kSingleKinds) {
    if (counts[static_cast<size_t>(kind)] > 1) {
      *faultKind = kind;
      return Fault::kDuplicate;
    }
  }
  if (valueFault != Fault::kNone) {
    *faultKind = valueFaultKind;
    return valueFault;
  }
  if (values.hasContentLength) {
    if (values.contentLength > Message::kMaxMessageSize) return Fault::kContentLengthTooLarge;
    if (values.contentLength > body) return Fault::kContentLengthBeyond;
  }
  if (lines) {
    lines->count = headerCount;
    lines->mapped = plain && hasEmptyLine;
  }
  return Fault::kNone;
}

}  // namespace

std::optional<ParseError> checkMessageText(std::string_view text) {
  HeaderKind kind = HeaderKind::kOther;
  const Fault fault = messageFault(text, &kind, nullptr);
  if (fault == Fault::kNone) return std::nullopt;
  return describe(fault, kind);
}

bool meetsMessageRules(std::string_view text, ParseError* why, LineMap* lines) {
  if (lines) lines->mapped = false;
  HeaderKind kind = HeaderKind::kOther;
  const Fault fault = messageFault(text, &kind, lines);
  if (fault == Fault::kNone) return true;
  if (why) *why = describe(fault, kind);
  return false;
}

}  // namespace stack
