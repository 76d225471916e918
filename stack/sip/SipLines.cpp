// Cutting a message's text into its lines and header names.
#include <cstddef>
#include <string_view>

#include "stack/sip/SipGrammar.h"
#include "stack/sip/SipMessageRules.h"

namespace stack {
namespace grammar {
namespace {

// The names of the kinds the rules know, compact forms too, in lower case.
struct KnownName {
  std::string_view name;
  HeaderKind kind;
};

// Names must be in lower case here, because the lookup lowers only the received name; an entry
// with a capital would never match.
constexpr KnownName kKnownNames[] = {
    {"from", HeaderKind::kFrom},
    {"f", HeaderKind::kFrom},
    {"to", HeaderKind::kTo},
    {"t", HeaderKind::kTo},
    {"call-id", HeaderKind::kCallId},
    {"i", HeaderKind::kCallId},
    {"cseq", HeaderKind::kCSeq},
    {"max-forwards", HeaderKind::kMaxForwards},
    {"expires", HeaderKind::kExpires},
    {"date", HeaderKind::kDate},
    {"content-length", HeaderKind::kContentLength},
    {"l", HeaderKind::kContentLength},
    {"content-type", HeaderKind::kContentType},
    {"c", HeaderKind::kContentType},
    {"via", HeaderKind::kVia},
    {"v", HeaderKind::kVia},
    {"contact", HeaderKind::kContact},
    {"m", HeaderKind::kContact},
    {"route", HeaderKind::kRoute},
    {"record-route", HeaderKind::kRecordRoute},
};

// The labels refusals give the kinds, in HeaderKind order.
constexpr const char* kLabels[] = {
    "header", "From",           "To",           "Call-ID", "CSeq",    "Max-Forwards", "Expires",
    "Date",   "Content-Length", "Content-Type", "Via",     "Contact", "Route",        "Record-Route",
};
// Catches a kind added without a label, but not labels in the wrong order: the array is indexed by
// the kind's number.
static_assert(std::size(kLabels) == static_cast<size_t>(HeaderKind::kCount));

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lower` must already be lower case. Only ASCII letters are folded, so the locale plays no part.
bool equalsLowerName(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (lowered(name[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

// In "ab\r\ncd" from 0 the LF is at 3, giving stop 2 and next 4; from 4 no LF comes, so stop and
// next are both 6.
Line lineAt(std::string_view text, size_t from) {
  const size_t feed = text.find('\n', from);
  if (feed == std::string_view::npos) return {from, text.size(), text.size()};
  // Without `feed > from`, a CR just before `from` would put stop ahead of start.
  const size_t stop = feed > from && text[feed - 1] == '\r' ? feed - 1 : feed;
  return {from, stop, feed + 1};
}

Line headerLineAt(std::string_view text, size_t from, bool* folded) {
  Line line = lineAt(text, from);
  // Must come before the loop: a body starting with a blank would otherwise be taken for a
  // continuation of the empty line.
  if (line.stop == line.start) return line;  // the empty line ending the headers
  // A line of blanks alone also continues the header. The inner line ends stay in the range: "To:
  // a\r\n b\r\n" gives stop 9 and next 11, with the first CR LF inside.
  while (line.next < text.size() && isBlank(text[line.next])) {
    if (folded) *folded = true;
    const Line more = lineAt(text, line.next);
    line.stop = more.stop;
    line.next = more.next;
  }
  return line;
}

std::optional<HeaderName> readHeaderName(std::string_view line) {
  size_t size = 0;
  while (size < line.size() && hasClass(line[size], kTokenClass)) ++size;
  size_t colon = size;
  while (colon < line.size() && isBlank(line[colon])) ++colon;
  // The size test on `colon` guards the index after it. "To : x" gives size 2 and colon 3; a line
  // starting with a blank has size 0 and is refused.
  if (size == 0 || colon == line.size() || line[colon] != ':') return std::nullopt;
  return HeaderName{kindOfName(line.substr(0, size)), size, colon};
}

HeaderKind kindOfName(std::string_view name) {
  for (const KnownName& known : kKnownNames) {
    if (equalsLowerName(name, known.name)) return known.kind;
  }
  return HeaderKind::kOther;
}

const char* headerLabel(HeaderKind kind) { return kLabels[static_cast<size_t>(kind)]; }

}  // namespace grammar

bool isTokenChar(char c) { return grammar::hasClass(c, grammar::kTokenClass); }

HeaderKind headerKind(std::string_view name) {
  while (!name.empty() && grammar::isBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && grammar::isBlank(name.back())) name.remove_suffix(1);
  return grammar::isToken(name) ? grammar::kindOfName(name) : HeaderKind::kOther;
}

RawMessage splitRawMessage(std::string_view text) {
  using grammar::Line;
  RawMessage out;
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
  const Line start = grammar::lineAt(text, pos);
  out.startLine = text.substr(start.start, start.stop - start.start);
  pos = start.next;
  // Holds when no empty line comes: the body is then empty.
  out.bodyOffset = text.size();
  while (pos < text.size()) {
    const Line line = grammar::headerLineAt(text, pos);
    pos = line.next;
    if (line.stop == line.start) {
      out.hasEmptyLine = true;
      out.bodyOffset = line.next;
      break;
    }
    const std::string_view whole = text.substr(line.start, line.stop - line.start);
    const std::optional<grammar::HeaderName> name = grammar::readHeaderName(whole);
    // Unlike messageFault, which stops at such a line, the walk keeps it and goes on, so later
    // headers are still collected.
    if (!name) {
      out.badLines.push_back(whole);
      continue;
    }
    // A colon ending the line gives an empty value. Trimming drops folds at the value's edges,
    // while those inside it stay.
    out.headers.push_back(
        RawHeader{whole.substr(0, name->size), name->kind, grammar::trimSpace(whole.substr(name->colon + 1))});
  }
  return out;
}

}  // namespace stack
