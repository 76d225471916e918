// DES in CBC mode with PKCS#7 padding and base64 text: the cipher of the
// login exchange (OAuthHelper).
//
// Threads: stateless; any thread.
// Ownership: not instantiated (class operations).
#pragma once

#include <optional>
#include <string>
#include <string_view>

class NgnCryptorHelper {
 public:
  enum Operation { kEncrypt = 0, kDecrypt = 1 };

  // Enciphers the UTF-8 bytes of `text`; the result is base64 without line
  // breaks. nullopt when the key is not 8 bytes or the vector is shorter than
  // 8 bytes (the cipher never reads past the vector).
  static std::optional<std::string> encrypt(std::string_view text, std::string_view key, std::string_view iv);
  // Deciphers base64 text. nullopt on a bad key or vector, input that is not
  // a whole number of blocks, bad padding, or a result that is not UTF-8.
  static std::optional<std::string> decrypt(std::string_view base64, std::string_view key, std::string_view iv);
  // The step both share: raw bytes in, raw bytes out (no base64).
  static std::optional<std::string> doCipher(std::string_view input, std::string_view key, std::string_view iv,
                                             Operation op);
};
