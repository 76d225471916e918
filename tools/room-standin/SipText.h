// The little of SIP and SDP the room server reads and writes: a message's
// start line, headers (full and compact names) and body; the answers it
// builds from a request; the audio of an offer.
//
// Threads: plain values and functions; no shared state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rooms {

struct SipMessage {
  bool isRequest = false;
  std::string method;  // requests
  std::string uri;     // requests
  int status = 0;      // responses
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // Nullopt for a text that is no SIP message (no start line, no CRLF CRLF).
  static std::optional<SipMessage> parse(std::string_view text);
  // The first header of that name (full or compact form, any case); "" when none.
  std::string header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string> headerValues(std::string_view name) const;
  // CSeq's number and method.
  long cseq() const;
  std::string cseqMethod() const;
};

// "sip:user@host;params" (or "<...>" with a display name around it): user.
std::string uriUser(std::string_view uriOrAddress);
// "sip:user@host:port;params": "host:port" (or "host" when it has no port).
std::string uriHostPort(std::string_view uri);
// A header parameter's value (";tag=abc" gives "abc"); "" when absent.
std::string headerParam(std::string_view value, std::string_view name);

// A response to `request`: its Via headers, From, To (with `toTag` added
// unless it has one), Call-ID and CSeq, then `extra` header lines (each
// without CRLF) and the body with its type.
std::string buildResponse(const SipMessage& request, int status, std::string_view reason, std::string_view toTag,
                          const std::vector<std::string>& extra = {}, std::string_view contentType = {},
                          std::string_view body = {});

// The audio of an SDP offer and the answer the room gives.
struct AudioOffer {
  std::string address;  // where the caller receives ("0.0.0.0" on an old-style hold)
  int port = 0;
  int payloadType = -1;  // 0 (PCMU) or 8 (PCMA), the first of them offered; -1 for neither
  std::string proto;     // "RTP/AVP" or "RTP/AVPF"
  std::string direction = "sendrecv";
  int mediaIndex = -1;   // which m= line
  // Every m= line, "media port proto first-format", so the answer has as many.
  std::vector<std::string> lines;
};
// Nullopt when the offer has no plain RTP audio line.
std::optional<AudioOffer> readAudioOffer(std::string_view sdp);
// The answer: audio on `port` of `address` with the offer's payload type,
// the direction that mirrors the offer's, every other line refused (port 0).
std::string buildAudioAnswer(const AudioOffer& offer, const std::string& address, int port, long version);

}  // namespace rooms
