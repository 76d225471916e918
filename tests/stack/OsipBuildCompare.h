// Builds a text both ways a received message may take, through the walk's
// cuts (buildOsipMessage) and through parseOsipMessage() (libosip2's parse),
// and says how the two messages differ (serialised, generic headers,
// bodies): the direct build must make the parse's message for every text it
// takes.
#pragma once

#include <osipparser2/osip_parser.h>

#include <cstring>
#include <string>
#include <string_view>

#include "stack/sip/Osip.h"
#include "stack/sip/OsipBuild.h"
#include "stack/sip/SipMessageRules.h"

namespace stack {

struct BuildComparison {
  bool rulesMet = false;
  bool built = false;   // the direct build took the text
  bool parsed = false;  // parseOsipMessage() took it
  std::string difference;  // empty when the built message is the parsed one (or none was built)
};

namespace build_compare {

struct OsipMessage {
  osip_message_t* m = nullptr;
  OsipMessage() { osip_message_init(&m); }
  ~OsipMessage() { osip_message_free(m); }
  OsipMessage(const OsipMessage&) = delete;
  OsipMessage& operator=(const OsipMessage&) = delete;
};

inline std::string serialised(osip_message_t* m, int* result) {
  char* text = nullptr;
  size_t length = 0;
  *result = osip_message_to_str(m, &text, &length);
  std::string out = text ? std::string(text, length) : std::string();
  osip_free(text);
  return out;
}

inline std::string bodies(const osip_message_t* m) {
  std::string out;
  for (int i = 0; i < osip_list_size(&m->bodies); ++i) {
    const osip_body_t* body = static_cast<const osip_body_t*>(osip_list_get(&m->bodies, i));
    out += "[" + std::to_string(body->length) + ":";
    if (body->body) out.append(body->body, body->length);
    out += "]";
  }
  return out;
}

// The generic headers with a value that is none told from an empty one,
// which serialise alike.
inline std::string genericHeaders(const osip_message_t* m) {
  std::string out;
  for (int i = 0; i < osip_list_size(&m->headers); ++i) {
    const osip_header_t* header = static_cast<const osip_header_t*>(osip_list_get(&m->headers, i));
    out += std::string(header->hname ? header->hname : "(none)") + "=" +
           (header->hvalue ? "'" + std::string(header->hvalue) + "'" : "(none)") + "\n";
  }
  return out;
}

}  // namespace build_compare

inline BuildComparison compareBuilds(std::string_view text) {
  using namespace build_compare;
  initOsip();
  BuildComparison out;
  LineMap lines;
  ParseError why;
  out.rulesMet = meetsMessageRules(text, &why, &lines);
  OsipMessage built;
  OsipMessage parsed;
  out.built = out.rulesMet && buildOsipMessage(built.m, text, lines);
  out.parsed = parseOsipMessage(parsed.m, text);
  if (!out.built) return out;
  if (!out.parsed) {
    out.difference = "parseOsipMessage refused the text";
    return out;
  }
  int builtResult = 0;
  int parsedResult = 0;
  const std::string builtText = serialised(built.m, &builtResult);
  const std::string parsedText = serialised(parsed.m, &parsedResult);
  if (builtResult != parsedResult || builtText != parsedText) {
    out.difference = "serialised " + std::to_string(builtResult) + ":\n" + builtText + "\nparsed " +
                     std::to_string(parsedResult) + ":\n" + parsedText;
  } else if (genericHeaders(built.m) != genericHeaders(parsed.m)) {
    out.difference = "headers " + genericHeaders(built.m) + " against " + genericHeaders(parsed.m);
  } else if (bodies(built.m) != bodies(parsed.m)) {
    out.difference = "bodies " + bodies(built.m) + " against " + bodies(parsed.m);
  } else if (built.m->message_property != parsed.m->message_property ||
             built.m->message_length != parsed.m->message_length ||
             (built.m->message == nullptr) != (parsed.m->message == nullptr)) {
    out.difference = "kept text or its property";
  }
  return out;
}

}  // namespace stack
