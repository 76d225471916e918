#include "stack/sip/BadRequestReply.h"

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
      out += c;
    }
  }
  return out;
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
      ok = *end == '\0' && port > 0 && port <= 65535;
      reply->viaPort = ok ? static_cast<uint16_t>(port) : 0;
    }
    osip_generic_param_t* rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
    reply->rport = rport != nullptr;
  }
  osip_via_free(via);
  return ok;
}

bool hasTag(std::string_view to) {
  std::string lower = asciiLower(to);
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
  int status = error.status >= 400 && error.status <= 699 ? error.status : 400;
  reply.text = "SIP/2.0 " + std::to_string(status) + " " + phrase + "\r\n" + headers + "Content-Length: 0\r\n\r\n";
  return reply;
}

}  // namespace stack
