// The answer to a request that could not be parsed, written from its raw
// text (RFC 3261 8.2.6 and 18.2.2): the status line with the reason, the
// request's Via, From, To (with a tag added), Call-ID and CSeq lines as they
// came, and where it goes. A request whose top Via cannot be read has
// nowhere to go and is not answered; neither is an ACK or a response.
//
// Threads: a plain function without state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stack/sip/Message.h"

namespace stack {

struct BadRequestReply {
  std::string text;  // the whole response
  std::string viaHost;
  uint16_t viaPort = 0;  // 0 when the Via names none
  bool rport = false;    // the Via asks for the source port (RFC 3581)
};

// The reply to the request in `request` refused with `error`; nullopt, with
// `why` set, when it cannot or must not be answered.
std::optional<BadRequestReply> badRequestReply(std::string_view request, const ParseError& error,
                                               const std::string& toTag, std::string* why);

}  // namespace stack
