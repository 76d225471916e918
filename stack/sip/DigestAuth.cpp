/*
 * Turns a server's digest challenge into the header value that answers it. parseDigestChallenge
 * refuses a challenge whose realm, nonce, opaque or algorithm could break a quoted string,
 * strongestChallenge ranks several by digestStrength, and digestAnswer hashes the credentials with
 * the chosen one. digestStrength is the gate for what can be answered; digestAnswer asks it again,
 * so its later steps may rely on a known algorithm and a usable qop. The nonce count and cnonce
 * come from the caller, as nothing here remembers a nonce.
 */
#include "stack/sip/DigestAuth.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <strings.h>
#include <sys/random.h>

#include <nettle/md5.h>
#include <nettle/sha2.h>
#include <osipparser2/osip_parser.h>

#include "stack/sip/Osip.h"
#include "stack/sip/Text.h"

namespace stack {

namespace {

// Nettle rather than OpenSSL: the digests answer the registrar's first
// challenge, and libcrypto is far costlier to map and relocate at start.
std::string hexOf(const uint8_t* digest, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

// Texts an answer repeats inside quotes: nothing that could end the quoted
// string or the header.
bool safeQuoted(std::string_view text) {
  // Unsigned, so UTF-8 bytes from 0x80 up are not taken for control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

enum class Hash { kNone, kMd5, kSha256 };

struct Algorithm {
  Hash hash = Hash::kNone;
  bool sess = false;
};

// Names match in any letter case. An unknown one gives kNone, which digestStrength turns into 0,
// so such a challenge is passed over rather than answered with the wrong hash.
Algorithm algorithmOf(const std::string& name) {
  if (name.empty() || strcasecmp(name.c_str(), "MD5") == 0) return {Hash::kMd5, false};
  if (strcasecmp(name.c_str(), "MD5-sess") == 0) return {Hash::kMd5, true};
  if (strcasecmp(name.c_str(), "SHA-256") == 0) return {Hash::kSha256, false};
  if (strcasecmp(name.c_str(), "SHA-256-sess") == 0) return {Hash::kSha256, true};
  return {};
}

}  // namespace

std::string md5Hex(std::string_view data) {
  md5_ctx context;
  md5_init(&context);
  md5_update(&context, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&context, sizeof digest, digest);
  return hexOf(digest, sizeof digest);
}

std::string sha256Hex(std::string_view data) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return hexOf(digest, sizeof digest);
}

std::optional<std::string> secureRandomHex(size_t bytes) {
  // The kernel's generator itself: OpenSSL's would first set up its own
  // generator, a noticeable part of the time to the first REGISTER.
  std::string raw(bytes, '\0');
  if (bytes == 0) return std::nullopt;
  for (size_t got = 0; got < bytes;) {
    // getrandom may be interrupted or return fewer bytes than asked, so each round continues at
    // `got`: after 10 of 32 bytes the next asks for 22.
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

std::string randomToken() {
  if (std::optional<std::string> token = secureRandomHex(8)) return *token;
  // Tags and branches only need to be unique, not secret.
  static thread_local std::mt19937_64 fallback{std::random_device{}()};
  // Sixteen digits and the terminating null; the zero padding keeps the length equal to that of
  // the secureRandomHex(8) path.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fallback()));
  return std::string(text, 16);
}

std::optional<DigestChallenge> parseDigestChallenge(const std::string& value) {
  initOsip();
  osip_www_authenticate_t* header = nullptr;
  if (osip_www_authenticate_init(&header) != 0) return std::nullopt;
  std::optional<DigestChallenge> result;
  if (osip_www_authenticate_parse(header, value.c_str()) == 0 && header->auth_type &&
      strcasecmp(header->auth_type, "Digest") == 0 && header->realm && header->nonce) {
    DigestChallenge challenge;
    challenge.realm = unquote(header->realm);
    challenge.nonce = unquote(header->nonce);
    challenge.opaque = unquote(header->opaque);
    challenge.algorithm = unquote(header->algorithm);
    challenge.stale = header->stale && strcasecmp(unquote(header->stale).c_str(), "true") == 0;
    // Kept apart from qopAuth: a list without "auth" cannot be answered, while no list at all
    // selects the older form without cnonce.
    challenge.qopOffered = header->qop_options != nullptr;
    std::string qop = unquote(header->qop_options);
    // qop-options is a comma list: look for the "auth" token.
    size_t pos = 0;
    // Whole tokens are compared, so "auth-int" does not pass for "auth". With "auth-int, auth" (14
    // characters) `pos` goes 0, 9, 15; an empty list gets one round, where its empty token matches
    // nothing.
    while (pos <= qop.size()) {
      size_t end = qop.find(',', pos);
      if (end == std::string::npos) end = qop.size();
      std::string token = qop.substr(pos, end - pos);
      while (!token.empty() && token.front() == ' ') token.erase(0, 1);
      while (!token.empty() && token.back() == ' ') token.pop_back();
      if (strcasecmp(token.c_str(), "auth") == 0) challenge.qopAuth = true;
      pos = end + 1;
    }
    if (!challenge.realm.empty() && !challenge.nonce.empty() && safeQuoted(challenge.realm) &&
        safeQuoted(challenge.nonce) && safeQuoted(challenge.opaque) && safeQuoted(challenge.algorithm)) {
      result = challenge;
    }
  }
  // Reached on success and failure alike; `result` holds its own strings.
  osip_www_authenticate_free(header);
  return result;
}

int digestStrength(const DigestChallenge& challenge) {
  Algorithm algorithm = algorithmOf(challenge.algorithm);
  if (algorithm.hash == Hash::kNone) return 0;
  // An offered qop list must contain "auth" (auth-int is not supported);
  // a "-sess" key needs the cnonce only the qop form carries.
  if (challenge.qopOffered ? !challenge.qopAuth : algorithm.sess) return 0;
  return algorithm.hash == Hash::kSha256 ? 2 : 1;
}

std::optional<size_t> strongestChallenge(const std::vector<DigestChallenge>& challenges) {
  std::optional<size_t> best;
  int bestStrength = 0;
  for (size_t i = 0; i < challenges.size(); ++i) {
    int strength = digestStrength(challenges[i]);
    // Strictly greater keeps the first of equals and never picks strength 0: strengths 0, 1, 2, 2
    // give index 2.
    if (strength > bestStrength) {
      best = i;
      bestStrength = strength;
    }
  }
  return best;
}

std::optional<std::string> digestAnswer(const DigestChallenge& challenge, const std::string& method,
                                        const std::string& uri, const Credentials& credentials, unsigned nonceCount,
                                        const std::string& cnonce) {
  // parseDigestChallenge has its own check of the challenge texts; these come from the caller. The
  // password needs none, as it enters the hash and is never written out.
  if (digestStrength(challenge) == 0 || !safeQuoted(credentials.username) || !safeQuoted(uri) || !safeQuoted(cnonce)) {
    return std::nullopt;
  }
  Algorithm algorithm = algorithmOf(challenge.algorithm);
  auto hash = [&](const std::string& data) { return algorithm.hash == Hash::kSha256 ? sha256Hex(data) : md5Hex(data); };
  char nc[9];
  // Eight digits, 1 becoming "00000001"; the server hashes nc as text, so the same string must go
  // into the hash and the header.
  std::snprintf(nc, sizeof nc, "%08x", nonceCount);
  std::string ha1 = hash(credentials.username + ":" + challenge.realm + ":" + credentials.password);
  // The -sess key binds the password hash to this nonce and cnonce. digestStrength admits -sess
  // only with qop "auth", so the cnonce used here is also sent below.
  if (algorithm.sess) ha1 = hash(ha1 + ":" + challenge.nonce + ":" + cnonce);
  std::string ha2 = hash(method + ":" + uri);
  std::string response = challenge.qopAuth
                             ? hash(ha1 + ":" + challenge.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                             : hash(ha1 + ":" + challenge.nonce + ":" + ha2);
  // Written from the parsed value, not echoed: an offered "md5" or an absent algorithm is answered
  // as MD5.
  std::string name = algorithm.hash == Hash::kSha256 ? "SHA-256" : "MD5";
  if (algorithm.sess) name += "-sess";
  std::string value = "Digest username=\"" + credentials.username + "\",realm=\"" + challenge.realm + "\",nonce=\"" +
                      challenge.nonce + "\",uri=\"" + uri + "\",response=\"" + response + "\",algorithm=" + name;
  if (challenge.qopAuth) value += ",cnonce=\"" + cnonce + "\",qop=auth,nc=" + nc;
  if (!challenge.opaque.empty()) value += ",opaque=\"" + challenge.opaque + "\"";
  return value;
}

}  // namespace stack
