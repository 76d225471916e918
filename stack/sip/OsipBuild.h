// Builds libosip2's message from a text whose lines the rules' walk has
// already cut (LineMap), through libosip2's own public setters, so that the
// text is not cut a second time by osip_message_parse(). Only plain texts
// are built here (every line ending in CR LF, nothing folded, no NUL byte before
// the body, a single-part body that Content-Length measures); the caller
// parses anything else with parseOsipMessage(): osip_message_parse() after
// making plain the few forms of the grammar it misreads. Both make the same
// message of a text the build takes.
//
// Threads: plain functions without state; any thread.
#pragma once

#include <string_view>

#include <osipparser2/osip_message.h>

#include "stack/sip/SipMessageRules.h"

namespace stack {

// Builds `text` into `message` (fresh from osip_message_init()), the header
// lines being where `lines` (mapped) says. True when built; false when the
// text is not plain or a setter refused a value: `message` may then be
// partly built, and must be dropped. The addresses' URIs are trimmed as
// parseOsipMessage() trims them.
bool buildOsipMessage(osip_message_t* message, std::string_view text, const LineMap& lines);

// Parses `text` into `message` (fresh from osip_message_init()) with
// osip_message_parse(), which misreads two forms RFC 3261 allows, made plain
// for it: a NUL escaped in a quoted string of the header block (a
// quoted-pair; libosip2 stops reading at a NUL) becomes U+FFFD, and the white
// space it keeps at the end of an addr-spec's URI of a scheme other than sip
// and sips (before the header's parameters) is dropped. A multipart body
// with a part holding two Content-Type headers (RFC 2045 allows one;
// libosip2 loses memory on it) is refused. False when refused: `message`
// must then be dropped.
bool parseOsipMessage(osip_message_t* message, std::string_view text);

}  // namespace stack
