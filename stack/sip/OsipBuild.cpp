#include "stack/sip/OsipBuild.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <osipparser2/osip_parser.h>

#include "stack/sip/Text.h"

namespace stack {
namespace {

// A header's name or value as libosip2 hands it on: the bytes from `from`
// to `to` without the white space around them, NUL-terminated, in a buffer
// the setters may write to (they lower the name's case in place).
class Piece {
 public:
  Piece(const char* from, const char* to) {
    while (from < to && isLws(*from)) ++from;
    while (to > from && isLws(to[-1])) --to;
    const size_t size = static_cast<size_t>(to - from);
    text_ = size < sizeof(inPlace_) ? inPlace_ : static_cast<char*>(std::malloc(size + 1));
    if (!text_) return;
    std::memcpy(text_, from, size);
    text_[size] = '\0';
  }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  ~Piece() {
    if (text_ != inPlace_) std::free(text_);
  }
  char* get() { return text_; }

 private:
  char* text_;
  char inPlace_[256];
};

// A new string of libosip2's allocator holding the `size` bytes at `from`.
char* copyOf(const char* from, size_t size) {
  char* out = static_cast<char*>(osip_malloc(size + 1));
  if (!out) return nullptr;
  std::memcpy(out, from, size);
  out[size] = '\0';
  return out;
}

// The start line, as libosip2 reads it, for the two shapes nearly every
// message has (the rules have checked the rest of it): "SIP/2.0 ", three
// digits, a space and the reason; or a method, a space, a URI without white
// space and " SIP/2.0". False for any other shape, left to libosip2's parse.
bool setStartLine(osip_message_t* m, const char* line, size_t size) {
  const std::string_view text(line, size);
  if (text.size() >= 12 && text.substr(0, 8) == "SIP/2.0 " && text[11] == ' ') {
    m->sip_version = copyOf(line, 7);
    m->status_code = (line[8] - '0') * 100 + (line[9] - '0') * 10 + (line[10] - '0');
    m->reason_phrase = copyOf(line + 12, size - 12);
    return m->sip_version && m->reason_phrase;
  }
  const size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0 || text.size() < space + 10 ||
      text.substr(text.size() - 8) != " SIP/2.0" || text.find(' ', space + 1) != text.size() - 8) {
    return false;
  }
  for (char c : text.substr(0, space)) {
    if (!isTokenChar(c)) return false;
  }
  const char* const uriEnd = line + size - 8;
  m->sip_method = copyOf(line, space);
  if (!m->sip_method) return false;
  Piece uri(line + space + 1, uriEnd);
  if (!uri.get() || osip_uri_init(&m->req_uri) != 0 || osip_uri_parse(m->req_uri, uri.get()) != 0) return false;
  m->sip_version = copyOf(uriEnd + 1, 7);
  return m->sip_version != nullptr;
}

// The body after the empty line, as libosip2 keeps it; false for a body it
// reads otherwise (several parts, no Content-Length, none measured, ...),
// left to its own parse.
bool setBody(osip_message_t* m, const char* body, size_t size) {
  if (size == 0) return m->content_length != nullptr || osip_message_set_content_length(m, "0") == 0;
  const osip_content_type_t* type = m->content_type;
  if (!type || !type->type || !type->subtype || osip_strcasecmp(type->type, "multipart") == 0 ||
      !m->content_length || !m->content_length->value) {
    return false;
  }
  const int length = osip_atoi(m->content_length->value);
  if (length <= 0 || static_cast<size_t>(length) > size) return false;
  return osip_message_set_body(m, body, static_cast<size_t>(length)) == 0;
}

// The size of the header block: the text up to its empty line and that
// line (all of a text without one).
size_t headerBlockSize(std::string_view text) {
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    if (nl + 1 < text.size() && text[nl + 1] == '\n') return nl + 2;
    if (nl + 2 < text.size() && text[nl + 1] == '\r' && text[nl + 2] == '\n') return nl + 3;
  }
  return text.size();
}

// `text` with each NUL that a backslash escapes in a quoted string of its
// first `head` bytes (a header line's, folded lines continuing it) written
// as U+FFFD, backslash and all: a C string cannot hold it, and a display
// name or quoted value loses nothing else. Other NULs are left for
// libosip2 to refuse.
std::string withEscapedNulsReplaced(std::string_view text, size_t head) {
  std::string out;
  out.reserve(text.size() + 16);
  bool quoted = false;
  for (size_t i = 0; i < head; ++i) {
    const char c = text[i];
    if (c == '\n' && (i + 1 >= head || (text[i + 1] != ' ' && text[i + 1] != '\t'))) quoted = false;
    if (quoted && c == '\\' && i + 1 < head) {
      if (text[i + 1] == '\0') {
        out += "\xef\xbf\xbd";
      } else {
        out += c;
        out += text[i + 1];
      }
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    out += c;
  }
  out.append(text.substr(head));
  return out;
}

// Drops the white space libosip2 keeps at the end of an addr-spec's URI of
// another scheme ("To: tel:123 ;tag=1" reads as "<tel:123 >").
void trimAddressUri(osip_from_t* address) {
  if (!address || !address->url || !address->url->string) return;
  char* const uri = address->url->string;
  size_t size = std::strlen(uri);
  while (size > 0 && isLws(uri[size - 1])) uri[--size] = '\0';
}

// trimAddressUri() on From, To and each Contact.
void trimAddressUris(osip_message_t* message) {
  trimAddressUri(message->from);
  trimAddressUri(message->to);
  osip_list_iterator_t it;
  for (void* contact = osip_list_get_first(&message->contacts, &it); contact; contact = osip_list_get_next(&it)) {
    trimAddressUri(static_cast<osip_contact_t*>(contact));
  }
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))) != lower[i]) return false;
  }
  return true;
}

// The header lines of `block` (a header block, or a body part's, without
// its start line), each with the lines folded into it, until an empty line:
// `visit` gets each line's name (as written) and its value (untrimmed).
template <typename Visit>
void forEachHeaderLine(std::string_view block, Visit visit) {
  size_t pos = 0;
  while (pos < block.size() && block[pos] != '\r' && block[pos] != '\n') {
    size_t end = block.find('\n', pos);
    while (end != std::string_view::npos && end + 1 < block.size() &&
           (block[end + 1] == ' ' || block[end + 1] == '\t')) {
      end = block.find('\n', end + 1);
    }
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(pos, end - pos);
    pos = end + 1;
    size_t name = 0;
    while (name < line.size() && line[name] != ':' && !isLws(line[name])) ++name;
    size_t colon = name;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
    if (colon < line.size() && line[colon] == ':') visit(line.substr(0, name), line.substr(colon + 1));
  }
}

bool isContentType(std::string_view name) {
  return name.size() == 1 ? (name[0] | 0x20) == 'c' : name.size() == 12 && startsWithIgnoringCase(name, "content-type");
}

// True when a body part of a multipart body has two Content-Type headers
// (RFC 2045 allows one; libosip2 loses the first one's memory). Each line
// starting "--" is taken to open a part, a loose reading that covers
// libosip2's, which needs the boundary there.
bool hasPartWithTwoContentTypes(std::string_view headerBlock, std::string_view body) {
  bool multipart = false;
  const size_t startLine = headerBlock.find('\n');
  forEachHeaderLine(headerBlock.substr(startLine == std::string_view::npos ? headerBlock.size() : startLine + 1),
                    [&multipart](std::string_view name, std::string_view value) {
                      size_t start = 0;
                      while (start < value.size() && isLws(value[start])) ++start;
                      multipart = multipart ||
                                  (isContentType(name) && startsWithIgnoringCase(value.substr(start), "multipart"));
                    });
  if (!multipart) return false;
  for (size_t line = 0, next = body.find('\n'); next != std::string_view::npos;
       line = next + 1, next = body.find('\n', line)) {
    if (body.compare(line, 2, "--") != 0) continue;
    int types = 0;
    forEachHeaderLine(body.substr(next + 1),
                      [&types](std::string_view name, std::string_view) { types += isContentType(name) ? 1 : 0; });
    if (types > 1) return true;
  }
  return false;
}

}  // namespace

bool parseOsipMessage(osip_message_t* message, std::string_view text) {
  const size_t head = headerBlockSize(text);
  if (head < text.size() && hasPartWithTwoContentTypes(text.substr(0, head), text.substr(head))) return false;
  int result = 0;
  if (std::memchr(text.data(), '\0', head) == nullptr) {
    result = osip_message_parse(message, text.data(), text.size());
  } else {
    const std::string plain = withEscapedNulsReplaced(text, head);
    result = osip_message_parse(message, plain.data(), plain.size());
  }
  if (result != 0) return false;
  trimAddressUris(message);
  return true;
}

bool buildOsipMessage(osip_message_t* message, std::string_view text, const LineMap& lines) {
  if (!lines.mapped || lines.count == 0 || lines.count > LineMap::kMaxHeaders) return false;
  const char* const begin = text.data();
  const size_t head = lines.bodyOffset;
  // libosip2 cuts its copy of the text at a NUL byte, and folds a line end
  // followed by white space into the line: a text with either, or with a
  // line that does not end in CR LF, takes its parse.
  if (head < 2 || head > text.size() || begin[head - 2] != '\r' || begin[lines.startLineStop] != '\r' ||
      std::memchr(begin, '\0', head) != nullptr) {
    return false;
  }
  for (size_t i = 0; i < lines.count; ++i) {
    if (begin[lines.headers[i].stop] != '\r') return false;
  }
  if (!setStartLine(message, begin, lines.startLineStop)) return false;
  for (size_t i = 0; i < lines.count; ++i) {
    const LineMap::Header& line = lines.headers[i];
    const char* const colon = begin + line.colon;
    const char* const stop = begin + line.stop;
    Piece name(begin + line.start, colon);
    if (!name.get()) return false;
    // An empty value is passed as none; one of white space only as empty.
    if (stop - colon < 2) {
      if (osip_message_set_multiple_header(message, name.get(), nullptr) != 0) return false;
      continue;
    }
    Piece value(colon + 1, stop);
    if (!value.get() || osip_message_set_multiple_header(message, name.get(), value.get()) != 0) return false;
  }
  if (!setBody(message, begin + head, text.size() - head)) return false;
  trimAddressUris(message);
  return true;
}

}  // namespace stack
