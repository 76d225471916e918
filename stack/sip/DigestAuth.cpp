#include "stack/sip/DigestAuth.h"

#include <cstdio>
#include <random>
#include <strings.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <osipparser2/osip_parser.h>

#include "stack/sip/Osip.h"
#include "stack/sip/Text.h"

namespace stack {

std::string md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string randomToken() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    static thread_local std::mt19937_64 fallback{std::random_device{}()};
    uint64_t value = fallback();
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
  char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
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
    std::string qop = unquote(header->qop_options);
    // qop-options is a comma list: look for the "auth" token.
    size_t pos = 0;
    while (pos <= qop.size()) {
      size_t end = qop.find(',', pos);
      if (end == std::string::npos) end = qop.size();
      std::string token = qop.substr(pos, end - pos);
      while (!token.empty() && token.front() == ' ') token.erase(0, 1);
      while (!token.empty() && token.back() == ' ') token.pop_back();
      if (strcasecmp(token.c_str(), "auth") == 0) challenge.qopAuth = true;
      pos = end + 1;
    }
    result = challenge;
  }
  osip_www_authenticate_free(header);
  return result;
}

std::optional<std::string> digestAnswer(const DigestChallenge& challenge, const std::string& method,
                                        const std::string& uri, const Credentials& credentials,
                                        unsigned nonceCount, const std::string& cnonce) {
  bool sess = strcasecmp(challenge.algorithm.c_str(), "MD5-sess") == 0;
  if (!challenge.algorithm.empty() && !sess && strcasecmp(challenge.algorithm.c_str(), "MD5") != 0) {
    return std::nullopt;
  }
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", nonceCount);
  std::string ha1 = md5Hex(credentials.username + ":" + challenge.realm + ":" + credentials.password);
  if (sess) ha1 = md5Hex(ha1 + ":" + challenge.nonce + ":" + cnonce);
  std::string ha2 = md5Hex(method + ":" + uri);
  std::string response =
      challenge.qopAuth ? md5Hex(ha1 + ":" + challenge.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                        : md5Hex(ha1 + ":" + challenge.nonce + ":" + ha2);
  std::string value = "Digest username=\"" + credentials.username + "\",realm=\"" + challenge.realm +
                      "\",nonce=\"" + challenge.nonce + "\",uri=\"" + uri + "\",response=\"" + response +
                      "\",algorithm=" + (sess ? "MD5-sess" : "MD5");
  if (challenge.qopAuth) value += ",cnonce=\"" + cnonce + "\",qop=auth,nc=" + nc;
  if (!challenge.opaque.empty()) value += ",opaque=\"" + challenge.opaque + "\"";
  return value;
}

}  // namespace stack
