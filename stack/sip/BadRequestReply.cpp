/*
 * Builds the answer to a malformed request directly from its raw header lines. The entry function
 * turns away responses and ACKs, takes the return address from the first Via, then joins the
 * status line and the copied headers into one text. The Via goes to libosip2 first; when that
 * fails, a smaller hand-written reader tries the same text. Both fill the same reply, so the
 * second overwrites what the first left there, and when both fail the reply is dropped.
 */
#include "stack/sip/BadRequestReply.h"

#include <cctype>
#include <cstdlib>

#include <osipparser2/osip_parser.h>

#include "stack/sip/Osip.h"
#include "stack/sip/SipMessageRules.h"
#include "stack/sip/Text.h"

namespace stack {
namespace {

// A header value on one line: folds become single spaces and any other
// control byte is left out, so a broken value cannot break the answer.
std::string oneLine(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      // The cast in the test above matters where char is signed: bytes from 0x80 up would be
      // negative there and UTF-8 names would be lost.
      out += c;
    }
  }
  return out;
}

std::string_view skipLws(std::string_view text) {
  while (!text.empty() && isLws(text.front())) text.remove_prefix(1);
  return text;
}

// Where a Via whose parameters libosip2 cannot read was sent from, read by
// the grammar's first rules alone: sent-protocol ("SIP" SLASH version SLASH
// transport, white space allowed around each slash), LWS, then sent-by
// (host [":" port]), with whatever follows it left unread; an rport among
// the parameters is still found. RFC 4475 3.1.2.1 has a request whose Via
// parameters are empty (";;,;,,") answered 400.
bool readSentBy(std::string_view via, BadRequestReply* reply) {
  via = skipLws(via);
  for (int field = 0; field < 3; ++field) {
    size_t token = 0;
    while (token < via.size() && isTokenChar(via[token])) ++token;
    if (token == 0) return false;
    via = skipLws(via.substr(token));
    // Two slashes join three tokens: in "SIP / 2.0/UDP host" the first two passes each consume a
    // slash and the third leaves `via` at the host.
    if (field < 2) {
      if (via.empty() || via.front() != '/') return false;
      via = skipLws(via.substr(1));
    }
  }
  size_t hostSize = 0;
  if (!via.empty() && via.front() == '[') {
    hostSize = via.find(']');
    if (hostSize == std::string_view::npos) return false;
    // Steps past the ']' so the brackets stay in viaHost: "[::1]:5070" gives "[::1]" and port
    // 5070.
    ++hostSize;
  } else {
    while (hostSize < via.size() && (std::isalnum(static_cast<unsigned char>(via[hostSize])) != 0 ||
                                     via[hostSize] == '.' || via[hostSize] == '-')) {
      ++hostSize;
    }
  }
  if (hostSize == 0) return false;
  reply->viaHost = std::string(via.substr(0, hostSize));
  std::string_view rest = skipLws(via.substr(hostSize));
  reply->viaPort = 0;
  if (!rest.empty() && rest.front() == ':') {
    rest = skipLws(rest.substr(1));
    size_t digits = 0;
    unsigned long port = 0;
    // Five digits keep the sum at 99999 or less, so it cannot overflow; 70000 is then refused by
    // the range check.
    while (digits < rest.size() && digits < 5 && std::isdigit(static_cast<unsigned char>(rest[digits])) != 0) {
      port = port * 10 + static_cast<unsigned long>(rest[digits++] - '0');
    }
    if (digits == 0 || port == 0 || port > 65535) return false;
    reply->viaPort = static_cast<uint16_t>(port);
    rest = rest.substr(digits);
  }
  reply->rport = false;
  // The name ends at the first non-token character, so "rport" and "rport=5060" both count, while
  // an empty parameter yields an empty name and is passed over.
  for (size_t semi = rest.find(';'); semi != std::string_view::npos; semi = rest.find(';', semi + 1)) {
    std::string_view name = skipLws(rest.substr(semi + 1));
    size_t size = 0;
    while (size < name.size() && isTokenChar(name[size])) ++size;
    reply->rport = reply->rport || asciiLower(name.substr(0, size)) == "rport";
  }
  return true;
}

// The top Via of the raw Via value `value` (its first comma-separated item).
bool readTopVia(std::string_view value, BadRequestReply* reply) {
  initOsip();
  std::string first(value.substr(0, value.find(',')));
  osip_via_t* via = nullptr;
  if (osip_via_init(&via) != 0) return false;
  bool ok = osip_via_parse(via, first.c_str()) == 0 && via->host && *via->host;
  if (ok) {
    reply->viaHost = via->host;
    if (via->port && *via->port) {
      char* end = nullptr;
      long port = std::strtol(via->port, &end, 10);
      // Trailing characters or a port outside 1 to 65535 clear `ok`, which sends the whole Via to
      // readSentBy below.
      ok = *end == '\0' && port > 0 && port <= 65535;
      reply->viaPort = ok ? static_cast<uint16_t>(port) : 0;
    }
    osip_generic_param_t* rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
    reply->rport = rport != nullptr;
  }
  // viaHost holds its own copy by now; via->host dies with this call.
  osip_via_free(via);
  return ok || readSentBy(first, reply);
}

bool hasTag(std::string_view to) {
  std::string lower = asciiLower(to);
  // Searching from the last '>' skips URI parameters: "<sip:bob;tag=1>" has no header tag,
  // "<sip:bob>;Tag=1" has one.
  size_t close = lower.rfind('>');
  size_t pos = lower.find(";tag=", close == std::string::npos ? 0 : close);
  if (pos == std::string::npos) pos = lower.find("; tag=", close == std::string::npos ? 0 : close);
  return pos != std::string::npos;
}

}  // namespace

std::optional<BadRequestReply> badRequestReply(std::string_view request, const ParseError& error,
                                               const std::string& toTag, std::string* why) {
  auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
  };
  RawMessage raw = splitRawMessage(request);
  if (raw.startLine.size() >= 4 && asciiLower(raw.startLine.substr(0, 4)) == "sip/") return refuse("a response");
  std::string_view method = raw.startLine.substr(0, raw.startLine.find(' '));
  if (method == "ACK") return refuse("an ACK is never answered");
  BadRequestReply reply;
  std::string headers;
  bool topVia = true;
  for (const RawHeader& header : raw.headers) {
    if (header.kind == HeaderKind::kVia) {
      // The first Via alone decides where the reply goes, but all are copied in their order, since
      // a response travels back along them.
      if (topVia && !readTopVia(header.value, &reply)) return refuse("its Via cannot be read");
      topVia = false;
      headers += "Via: " + oneLine(header.value) + "\r\n";
    }
  }
  if (topVia) return refuse("it has no Via");
  static const struct {
    HeaderKind kind;
    const char* label;
  } kCopied[] = {{HeaderKind::kFrom, "From"},
                 {HeaderKind::kTo, "To"},
                 {HeaderKind::kCallId, "Call-ID"},
                 {HeaderKind::kCSeq, "CSeq"}};
  // The outer loop runs over the kinds, so the reply has this order whatever the request's was; a
  // missing header is left out.
  for (const auto& copied : kCopied) {
    for (const RawHeader& header : raw.headers) {
      if (header.kind != copied.kind) continue;
      std::string value = oneLine(header.value);
      if (header.kind == HeaderKind::kTo && !hasTag(value) && !toTag.empty()) value += ";tag=" + toTag;
      headers += std::string(copied.label) + ": " + value + "\r\n";
      break;  // one each, even when the request repeated it
    }
  }
  std::string phrase = oneLine(error.reason);
  if (phrase.empty()) phrase = "Bad Request";
  // A status outside 400 to 699 would not be a refusal: 200 becomes 400, 505 stays.
  int status = error.status >= 400 && error.status <= 699 ? error.status : 400;
  reply.text = "SIP/2.0 " + std::to_string(status) + " " + phrase + "\r\n" + headers + "Content-Length: 0\r\n\r\n";
  return reply;
}

}  // namespace stack
