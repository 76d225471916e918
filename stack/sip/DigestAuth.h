// HTTP digest authentication of SIP requests (RFC 2617 / RFC 3261 22.4):
// MD5 and MD5-sess, with qop "auth" when the server offers it and the
// RFC 2069 form when it offers none. auth-int is not offered.
//
// Plain functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace stack {

struct Credentials {
  std::string username;
  std::string password;
};

// A parsed WWW-Authenticate or Proxy-Authenticate challenge.
struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string algorithm;  // "" means MD5
  bool qopAuth = false;   // the server offers qop=auth
  bool stale = false;
};

// Parses a challenge value ("Digest realm=..., nonce=..."); nullopt when it
// is not a digest challenge or lacks realm or nonce.
std::optional<DigestChallenge> parseDigestChallenge(const std::string& value);

// The Authorization / Proxy-Authorization value answering `challenge` for
// a request with `method` and `uri`. `nonceCount` is the nc of this answer
// (1 for the first use of a nonce); `cnonce` a fresh random text. nullopt
// for an algorithm other than MD5 or MD5-sess.
std::optional<std::string> digestAnswer(const DigestChallenge& challenge, const std::string& method,
                                        const std::string& uri, const Credentials& credentials,
                                        unsigned nonceCount, const std::string& cnonce);

// Lower-case hexadecimal MD5 of `data`.
std::string md5Hex(std::string_view data);

// 16 random hexadecimal characters (cnonces, tags, branches).
std::string randomToken();

}  // namespace stack
