// HTTP digest authentication of SIP requests (RFC 2617, RFC 3261 22.4 and
// RFC 8760): MD5 and SHA-256, each also in its "-sess" form, with qop
// "auth" when the server offers it and the RFC 2069 form when it offers no
// qop. auth-int, SHA-512-256 and userhash are not supported: a challenge
// that needs them cannot be answered.
//
// Which challenges an account may answer at all (realm, challenger) is the
// caller's decision (SipAgent).
//
// Plain functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stack {

struct Credentials {
  std::string username;
  std::string password;
  // The realms the account's own server challenges in (letter case
  // ignored). Empty: any realm, for a tool that talks to one server it chose.
  std::vector<std::string> realms = {};
  // For a request inside a dialog: only a proxy's challenge (407) may be
  // answered, never the far end's 401. A request with a To tag counts as
  // one inside a dialog either way.
  bool proxyOnly = false;
};

// A parsed WWW-Authenticate or Proxy-Authenticate challenge.
struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string algorithm;    // as offered; "" means MD5
  bool qopOffered = false;  // the challenge lists qop options
  bool qopAuth = false;     // ... and "auth" is among them
  bool stale = false;
};

// Parses a challenge value ("Digest realm=..., nonce=..."); nullopt when it
// is not a digest challenge, lacks realm or nonce, or carries quotes,
// backslashes or control characters in the texts an answer repeats.
std::optional<DigestChallenge> parseDigestChallenge(const std::string& value);

// How strong an answer to `challenge` would be: 0 when it cannot be
// answered (unknown algorithm, qop without "auth", "-sess" without qop),
// 1 for MD5, 2 for SHA-256.
int digestStrength(const DigestChallenge& challenge);

// Index of the challenge to answer among several (the headers of one
// response, in order): the strongest that can be answered, the first of
// equal strength. nullopt when none can be answered.
std::optional<size_t> strongestChallenge(const std::vector<DigestChallenge>& challenges);

// The Authorization / Proxy-Authorization value answering `challenge` for
// a request with `method` and `uri`. `nonceCount` is the nc of this answer
// (1 for the first use of a nonce); `cnonce` a fresh random text. nullopt
// when the challenge cannot be answered (digestStrength 0) or the user
// name holds control characters.
std::optional<std::string> digestAnswer(const DigestChallenge& challenge, const std::string& method,
                                        const std::string& uri, const Credentials& credentials, unsigned nonceCount,
                                        const std::string& cnonce);

// Lower-case hexadecimal MD5 / SHA-256 of `data`.
std::string md5Hex(std::string_view data);
std::string sha256Hex(std::string_view data);

// `bytes` bytes from the operating system's cryptographic generator as
// lower-case hexadecimal; nullopt when the generator fails (no weaker
// fallback: the result guards secrets).
std::optional<std::string> secureRandomHex(size_t bytes);

// 16 random hexadecimal characters (tags, branches, Call-IDs).
std::string randomToken();

}  // namespace stack
