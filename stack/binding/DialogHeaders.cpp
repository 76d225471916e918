/*
 * Small helpers that read and write the header fields of SIP messages for the dialogs. Readers
 * return a fallback, an empty string or zero when a header is missing, so callers need no separate
 * check. Writers replace headers rather than adding to them, and the URI helpers share bareUri,
 * which reduces a header value to its URI.
 */
#include "stack/binding/DialogHeaders.h"

#include <strings.h>

#include <cstdlib>

#include "stack/sip/Uri.h"

namespace binding {

std::string bareUri(const std::string& value) {
  stack::Uri uri(value);
  // A value that does not parse is returned as it came, so the caller never loses the text.
  return uri.isValid() ? uri.uri() : value;
}

std::string tagOf(const stack::Message& message, const char* header) {
  return message.headerParamValue(header, "tag").value_or("");
}

std::string userOf(const std::string& uri) { return stack::Uri(bareUri(uri)).getUserName(); }

void setHeaders(stack::Message& message, const Pairs& extra) {
  for (const auto& [name, value] : extra) {
    // Removing first makes the given value override the message's own. It also means that a name
    // listed twice in `extra` ends up with its last value only.
    message.removeHeaders(name);
    message.addHeader(name, value);
  }
}

void setHeadersAndBody(stack::Message& message, const Pairs& extra, const std::string& body, const char* defaultType) {
  setHeaders(message, extra);
  // Read after setHeaders so that a Content-Type in `extra` wins over the default. The header is
  // then removed and set again together with the body, so a message with an empty body carries no
  // type.
  std::string type = message.headerValue("Content-Type").value_or(defaultType ? defaultType : "");
  message.removeHeaders("Content-Type");
  if (!body.empty()) message.setBody(body, type.empty() ? "application/octet-stream" : type);
}

std::string cseqNumber(const stack::Message& message) {
  std::string cseq = message.headerValue("CSeq").value_or("");
  // "314 INVITE" gives "314"; without a space the whole value is returned.
  return cseq.substr(0, cseq.find(' '));
}

unsigned expiresOf(const stack::Message* message, unsigned fallback) {
  if (!message) return fallback;
  auto value = message->headerValue("Expires");
  // The fallback stands for a missing header only; a value without leading digits reads as 0.
  return value ? static_cast<unsigned>(std::strtoul(value->c_str(), nullptr, 10)) : fallback;
}

const char* failurePhrase(int status) { return status == 408 ? "Request Timeout" : "Transport error"; }

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Takes each header line as a comma-separated list, so "100rel, timer" and two separate lines give
// the same result. Whole items are compared, ignoring case.
bool hasOptionTag(const stack::Message& message, const char* header, const char* tag) {
  for (const auto& value : message.headerValues(header)) {
    size_t start = 0;
    while (true) {
      size_t comma = value.find(',', start);
      std::string item = trimmed(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (strcasecmp(item.c_str(), tag) == 0) return true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return false;
}

unsigned long leadingNumber(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string text = trimmed(*value);
  // strtoul would accept a sign and turn "-1" into a huge number, so the text must start with a
  // digit. What follows the digits is ignored: "1800;refresher=uas" gives 1800.
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  return std::strtoul(text.c_str(), nullptr, 10);
}

std::string refresherOf(const stack::Message& message, const std::string& fallback) {
  std::string r = message.headerParamValue("Session-Expires", "refresher").value_or(fallback);
  // Normalises the case, so callers can compare with "uas" and "uac" directly; any other word
  // gives the fallback.
  return strcasecmp(r.c_str(), "uas") == 0 ? "uas" : (strcasecmp(r.c_str(), "uac") == 0 ? "uac" : fallback);
}

stack::Endpoint endpointOf(const std::string& uri, stack::TransportKind fallback) {
  stack::Uri parsed(bareUri(uri));
  stack::Endpoint e;
  e.host = parsed.getHost();
  e.port = parsed.getPort() ? parsed.getPort() : 5060;
  e.kind = fallback;
  // The fallback transport holds only when the URI names none; a name other than tcp or tls
  // selects UDP.
  if (auto transport = parsed.getParamValue("transport")) {
    if (strcasecmp(transport->c_str(), "tcp") == 0)
      e.kind = stack::TransportKind::kTcp;
    else if (strcasecmp(transport->c_str(), "tls") == 0)
      e.kind = stack::TransportKind::kTls;
    else
      e.kind = stack::TransportKind::kUdp;
  }
  return e;
}

}  // namespace binding
