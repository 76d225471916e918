// Internal to the binding layer: reading and writing the header values the
// dialogs look at (tags, CSeq, option tags, Session-Expires, Expires) and
// the phrases the stack makes up when no answer came.
//
// Threads: plain functions on values; the dialogs call them on the
// signalling thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stack/sip/Message.h"
#include "stack/sip/Transport.h"

namespace binding {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The URI of a name-addr or URI text ("<sip:a@b>;tag=x" gives "sip:a@b");
// the text itself when it does not parse.
std::string bareUri(const std::string& value);
// The tag parameter of header `header` ("" none).
std::string tagOf(const stack::Message& message, const char* header);
// The user part of a URI or name-addr.
std::string userOf(const std::string& uri);
// Sets each header of `extra`, replacing those of the same name.
void setHeaders(stack::Message& message, const Pairs& extra);
// Sets `extra` and then the body, typed by the Content-Type among the
// headers, else `defaultType`, else "application/octet-stream".
void setHeadersAndBody(stack::Message& message, const Pairs& extra, const std::string& body, const char* defaultType);
// The number of the CSeq header ("" none).
std::string cseqNumber(const stack::Message& message);
// The Expires header's seconds, `fallback` without one (or without a message).
unsigned expiresOf(const stack::Message* message, unsigned fallback);
// The phrase of a status the stack made up (no response came).
const char* failurePhrase(int status);
std::string trimmed(const std::string& text);
// The option tag `tag` in a Supported or Require header (comma lists, any
// number of header lines, compact forms).
bool hasOptionTag(const stack::Message& message, const char* header, const char* tag);
// The leading number of a header value ("1800;refresher=uac" gives 1800),
// 0 when absent or not a number.
unsigned long leadingNumber(const std::optional<std::string>& value);
// The refresher a Session-Expires of `message` names, or `fallback`.
std::string refresherOf(const stack::Message& message, const std::string& fallback);
// Where a URI is reached: its host and port, its transport or `fallback`.
stack::Endpoint endpointOf(const std::string& uri, stack::TransportKind fallback);

}  // namespace binding
