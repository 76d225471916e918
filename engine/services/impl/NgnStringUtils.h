// String helpers used everywhere in the engine layer: null and empty tests,
// conversions, identifiers, digests, URL and base64 encoding, and the two
// localized string tables ("countrycode", "agent") of the resources.
//
// Threads: every operation may be called from any thread. genRandStringLength
// uses the C library's rand() and so shares its (unsynchronised) state; its
// first call seeds rand() from the system's random source.
// Ownership: not instantiated (class operations); NgnColor is a value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

// A colour with components in [0, 1].
struct NgnColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const NgnColor&) const = default;
};

class NgnStringUtils {
 public:
  using Bytes = std::vector<uint8_t>;

  static const std::string& emptyValue();  // ""
  static const std::string& nullValue();   // "(null)"

  // True for no string, a null value and "" (a string of blanks is not empty).
  static bool isNullOrEmpty(const char* s);
  static bool isNullOrEmpty(const std::string& s);
  static bool isNullOrEmpty(const std::optional<std::string>& s);
  static bool isNullOrEmpty(const platform::Value& v);
  // True when the string trimmed of white space and newlines is "".
  static bool isEmptyOrSpaceAndNewline(const std::optional<std::string>& s);

  // True when `part` occurs in `s`; no string at all answers true (callers
  // rely on that to treat a missing text as matching).
  static bool contains(const std::optional<std::string>& s, std::string_view part);
  // The text between the first `start` and the first `end` after it, or
  // nullopt when either marker is missing.
  static std::optional<std::string> stringBetweenString(const std::string& s, std::string_view start,
                                                        std::string_view end);

  static std::optional<std::string> toNSString(const char* utf8);
  static const char* toCString(const std::string& s);  // valid while `s` lives
  // "" for null, the string itself for a string, else its text.
  static std::string objectToNSString(const platform::Value& v);

  // 0xRRGGBB to a colour with alpha 1.
  static NgnColor colorFromRGBValue(uint32_t rgb);

  // A new random UUID: upper case, 8-4-4-4-12 hexadecimal digits.
  static std::string generateUuidString();
  // n characters from [a-z A-Z 0-9] picked with rand() % 62; "" for n <= 0.
  // Differs from one launch to the next.
  static std::string genRandStringLength(int n);

  // Percent-encodes the UTF-8 bytes, keeping only letters, digits and "-_.~"
  // (so each of "!*'();:@&=+$,/?%#[]" and the space, written "%20", is
  // escaped).
  static std::string urlEncodedString(const std::string& s);
  // Two lower-case hexadecimal digits per byte.
  static std::string hexString(const Bytes& bytes);
  static std::string hexString(std::string_view bytes);
  // Digest of the UTF-8 bytes in lower-case hexadecimal; "" for no string.
  static std::string md5(const std::optional<std::string>& s);
  static std::string sha1(const std::optional<std::string>& s);
  // Characters at positions 0, 2, 4, ... (bytes; callers pass ASCII).
  static std::string oddString(const std::string& s);

  // Telephone calling code for a region ("US" -> "1") from the "countrycode"
  // table of the resources; "" when the table has no entry.
  static std::string getTelephoneArea(const std::string& regionCode);
  // The "agent" table's text for the key, else the default table's.
  static std::string getAgentString(const std::string& key);

  // Standard base64 (RFC 4648 alphabet, "=" padding).
  static std::string base64Encoding(const Bytes& bytes);
  static std::string base64Encoding(std::string_view bytes);
  // With lineLength > 0 a "\n" follows each group of 4 characters at which
  // the characters since the last break reach lineLength.
  static std::string base64EncodingWithLineLength(std::string_view bytes, unsigned lineLength);
  // Skips characters outside the alphabet; "=" ends the input; an incomplete
  // trailing group without "=" is dropped. nullopt for no string.
  static std::optional<Bytes> base64Decoding(const std::optional<std::string>& s);
};
