// The login exchange with "/oauth/x.php": fetch the verify-code image, then
// send the user name, password and typed code enciphered (DES-CBC, see
// NgnCryptorHelper) and receive, enciphered the same way, the account's SIP
// server, a token and the user's id.
//
// Threads: both requests block the caller for one exchange; call them off the
// main thread. One helper holds the state of one login at a time: do not run
// two logins on the same helper at once.
// Ownership: owned by the caller running the login (a local of the login step);
// lives for that one login.
#pragma once

#include <optional>
#include <string>

#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Value.h"

class OAuthHelper {
 public:
  // Three lower-case letters agreed with the service; the seed is this
  // prefix followed by the verify code, lower-cased.
  static constexpr const char* kSeedPrefix = "kvd";
  // lastError before an answer is known and after a failure on this side.
  static constexpr int kErrorClient = -1;
  // lastError when the verify code is too short to make an 8-byte vector.
  static constexpr int kErrorVerifyCodeTooShort = -2;

  // `webServer` is the web base address; "/oauth/x.php" is appended to it.
  explicit OAuthHelper(std::string webServer);

  // GET "<web server>/oauth/x.php?<six random letters or digits>". The image
  // bytes (PNG, JPEG, GIF or BMP), or nullopt when there are none or they are
  // not an image.
  std::optional<NgnBytes> requireVerifyCodeImage();

  // The login. Returns the result record ("sip_svr", "token", "zevri_id") as
  // a dictionary, or a null value; on failure lastError says why: the
  // service's "c" (100/200 wrong verify code, 300/400 refused credentials),
  // 0 for an answer without "c", kErrorClient, or kErrorVerifyCodeTooShort.
  platform::Value auth(const std::string& userName, const std::string& password, const std::string& verifyCode);

  const std::string& webServer() const { return webServer_; }
  void setWebServer(std::string webServer) { webServer_ = std::move(webServer); }
  // The transport error of the last auth (none when the exchange completed).
  const std::optional<NgnURLError>& urlLastError() const { return urlLastError_; }
  int lastError() const { return lastError_; }

  // The pieces of the exchange, for the service side and for tests.
  static std::string seedFor(const std::string& verifyCode);
  // 8 characters: every other one of hex digits 9 to 24 of md5(seed).
  static std::string cipherKeyFor(const std::string& seed);
  // The JSON login record {"c":seed,"u":user,"p":password}; nullopt when a
  // value is not valid UTF-8.
  static std::optional<std::string> loginRecord(const std::string& seed, const std::string& user,
                                                const std::string& password);

 private:
  std::string webServer_;
  std::optional<NgnURLError> urlLastError_;
  int lastError_ = kErrorClient;
};
