/*
 * Logs an account in with a verify code: one call fetches the code's image, and auth() then posts
 * the encrypted login record and decrypts the answer. The seed made from the code supplies both
 * key and vector, for the request and the reply alike. A null result from auth() means failure,
 * with details left in lastError_ and, for transport errors, urlLastError_.
 */
#include "engine/services/impl/OAuthHelper.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "engine/services/impl/NgnCryptorHelper.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "platform/Log.h"

namespace {

const char kOAuthPath[] = "/oauth/x.php";
const size_t kChecksumLength = 32;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool looksLikeImage(const NgnBytes& b) {
  // Input shorter than the magic compares unequal, so an empty body is refused without a length
  // check.
  auto starts = [&](std::string_view magic) { return b.compare(0, magic.size(), magic) == 0; };
  return starts("\x89PNG\r\n\x1a\n") || starts("\xFF\xD8\xFF") || starts("GIF87a") || starts("GIF89a") || starts("BM");
}

}  // namespace

OAuthHelper::OAuthHelper(std::string webServer) : webServer_(std::move(webServer)) {}

// Lowering the case makes codes typed as "AbC" and "abc" give the same seed, and so the same key.
std::string OAuthHelper::seedFor(const std::string& verifyCode) { return lower(std::string(kSeedPrefix) + verifyCode); }

std::string OAuthHelper::cipherKeyFor(const std::string& seed) {
  return NgnStringUtils::oddString(NgnStringUtils::md5(seed).substr(8, 16));
}

std::optional<std::string> OAuthHelper::loginRecord(const std::string& seed, const std::string& user,
                                                    const std::string& password) {
  // The ordered type writes the fields as c, u, p; a plain json object would sort them as c, p, u.
  nlohmann::ordered_json record;
  record["c"] = seed;
  record["u"] = user;
  record["p"] = password;
  try {
    return record.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // not UTF-8
  }
}

std::optional<NgnBytes> OAuthHelper::requireVerifyCodeImage() {
  NgnURLRequest request;
  request.url = webServer_ + kOAuthPath + "?" + NgnStringUtils::genRandStringLength(6);
  NgnURLResponse response;
  auto bytes = NgnURLConnection::sendSynchronousRequest(request, &response, nullptr);
  if (!bytes || !response.isSuccess() || !looksLikeImage(*bytes)) return std::nullopt;
  return bytes;
}

platform::Value OAuthHelper::auth(const std::string& userName, const std::string& password,
                                  const std::string& verifyCode) {
  urlLastError_.reset();
  // Set in advance, so an early return without a code of its own reports a client error.
  lastError_ = kErrorClient;

  std::string seed = seedFor(verifyCode);
  if (seed.size() < 8) {
    // The vector is the seed's first 8 bytes; a shorter seed has none.
    platform::log::linef("OAuth Error: verify code \"%s\" is too short", verifyCode.c_str());
    lastError_ = kErrorVerifyCodeTooShort;
    return nullptr;
  }
  auto record = loginRecord(seed, userName, password);
  if (!record) {
    platform::log::linef("OAuth Error: user name or password is not UTF-8 text");
    return nullptr;
  }
  std::string key = cipherKeyFor(seed);
  // The record's MD5 text goes in front of the record before encryption; the reply has a prefix of
  // kChecksumLength to remove in the same place.
  auto cipher = NgnCryptorHelper::encrypt(NgnStringUtils::md5(*record) + *record, key, seed);
  if (!cipher) return nullptr;

  NgnURLError error;
  // Percent-encoding keeps characters such as "+" and "&" in the cipher text from changing the
  // meaning of the form body.
  NgnWebReply reply = NgnWebServiceUtils::postString("x=" + NgnStringUtils::urlEncodedString(*cipher),
                                                     webServer_ + kOAuthPath, nullptr, &error, "OAuth");
  if (error.code != NgnURLError::kUnknown || !error.description.empty()) urlLastError_ = error;
  if (!reply.isDictionary()) return nullptr;

  platform::log::linef("OAuth Return: c=%s",
                       reply["c"].debugDescription().c_str());  // the rest is the account's secrets
  const auto& c = reply["c"];
  // From here lastError_ holds the service's code instead of the client default. Going on needs c
  // to be present and 0.
  lastError_ = static_cast<int>(c.asInteger(0));
  if (c.isNull() || lastError_ != 0) return nullptr;

  const auto* x = reply["x"].string();
  auto plain = x ? NgnCryptorHelper::decrypt(*x, key, seed) : std::nullopt;
  std::string text = plain.value_or("");
  // The checksum in front is not checked: the service's record is trusted.
  if (text.size() >= kChecksumLength) text.erase(0, kChecksumLength);
  NgnWebReply result = NgnWebServiceUtils::parseReply(text);
  if (!result.isDictionary()) {
    // The service's 0 is in lastError_ by now, so the client code must be put back for an
    // unreadable record.
    lastError_ = kErrorClient;
    return nullptr;
  }
  return result;
}
