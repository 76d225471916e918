/*
 * Stateless text helpers: null and empty tests, substring search, conversion to text, colours,
 * random strings, digests, hex, Base64 and localised lookups. Both digests share one template,
 * which ends in the hex encoder, and the Base64 encoders funnel into the line-wrapping one. The
 * only state kept between calls is the two constant strings and the process-wide seeding of
 * rand(). Absent input is usually carried as an empty optional, and each helper decides for itself
 * what that means.
 */
#include "engine/services/impl/NgnStringUtils.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <random>

#include "platform/Bundle.h"
#include "platform/UrlText.h"

namespace {

// A character's position is its 6-bit value; base64Index() must stay the exact inverse of this
// order.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Index(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // '=' lands here too, like any foreign character, so the decoder has to test for padding before
  // calling this.
  return -1;
}

// Nettle rather than OpenSSL: an account's password digest is taken at
// sign-in, and libcrypto is far costlier to map and relocate at start.
template <class Context, size_t Size>
std::string digestHex(void (*init)(Context*), void (*update)(Context*, size_t, const uint8_t*),
                      void (*digest)(Context*, size_t, uint8_t*), const std::string& s) {
  Context context;
  init(&context);
  update(&context, s.size(), reinterpret_cast<const uint8_t*>(s.data()));
  // Size must be the full digest length of the algorithm behind Context; the hex result is twice
  // as long (32 characters for MD5, 40 for SHA-1).
  uint8_t out[Size];
  digest(&context, Size, out);
  return NgnStringUtils::hexString(std::string_view(reinterpret_cast<const char*>(out), Size));
}

}  // namespace

const std::string& NgnStringUtils::emptyValue() {
  // A function-local static is built on first use and lives until exit, so callers may keep the
  // reference.
  static const std::string kEmpty;
  return kEmpty;
}

const std::string& NgnStringUtils::nullValue() {
  // This is ordinary six-character text, so isNullOrEmpty() answers false for it.
  static const std::string kNull = "(null)";
  return kNull;
}

bool NgnStringUtils::isNullOrEmpty(const char* s) { return s == nullptr || *s == '\0'; }

bool NgnStringUtils::isNullOrEmpty(const std::string& s) { return s.empty(); }

bool NgnStringUtils::isNullOrEmpty(const std::optional<std::string>& s) { return !s || s->empty(); }

bool NgnStringUtils::isNullOrEmpty(const platform::Value& v) {
  if (v.isNull()) return true;
  const std::string* s = v.string();
  // A value that is neither null nor a string, such as the number 0, counts as not empty.
  return s != nullptr && s->empty();
}

bool NgnStringUtils::isEmptyOrSpaceAndNewline(const std::optional<std::string>& s) {
  if (!s) return true;
  // The unsigned type matters: std::isspace is undefined for negative values, which UTF-8 bytes
  // would give as plain char. An empty string skips the loop and passes.
  for (unsigned char c : *s) {
    if (!std::isspace(c)) return false;
  }
  return true;
}

bool NgnStringUtils::contains(const std::optional<std::string>& s, std::string_view part) {
  // A null string answers true whatever the part is; an empty part is likewise found in every
  // string.
  if (!s) return true;
  return s->find(part) != std::string::npos;
}

std::optional<std::string> NgnStringUtils::stringBetweenString(const std::string& s, std::string_view start,
                                                               std::string_view end) {
  size_t a = s.find(start);
  if (a == std::string::npos) return std::nullopt;
  // The search for the end marker begins after the start marker, so both may be the same text.
  // With "x<id>y", "<" and ">", a becomes 2, b is 4 and the result is "id". Adjacent markers give
  // an empty string, a missing one gives nullopt.
  a += start.size();
  size_t b = s.find(end, a);
  if (b == std::string::npos) return std::nullopt;
  return s.substr(a, b - a);
}

std::optional<std::string> NgnStringUtils::toNSString(const char* utf8) {
  if (utf8 == nullptr) return std::nullopt;
  return std::string(utf8);
}

// The pointer borrows from s and is valid only while s lives unchanged.
const char* NgnStringUtils::toCString(const std::string& s) { return s.c_str(); }

std::string NgnStringUtils::objectToNSString(const platform::Value& v) {
  if (v.isNull()) return {};
  if (const std::string* s = v.string()) return *s;
  if (v.isNumber()) return v.asString();
  return v.debugDescription();
}

NgnColor NgnStringUtils::colorFromRGBValue(uint32_t rgb) {
  // Bits above the low 24 are ignored and alpha is always opaque: 0xFF8000 gives 1.0, about 0.502
  // and 0.0.
  return NgnColor{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

std::string NgnStringUtils::generateUuidString() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of UUID text plus the terminating NUL.
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

std::string NgnStringUtils::genRandStringLength(int n) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Seeded once per process from the system's random source, so each launch
  // gives its own sequence (an unseeded rand() repeats it at every launch).
  static std::once_flag seeded;
  std::call_once(seeded, [] { std::srand(std::random_device{}()); });
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  // 62 is the count of letters and digits (26 + 26 + 10), which keeps the array's terminating NUL
  // out of reach.
  for (int i = 0; i < n; ++i) out.push_back(kLetters[std::rand() % 62]);
  return out;
}

std::string NgnStringUtils::urlEncodedString(const std::string& s) {
  return platform::url::percentEncoded(s);
}

std::string NgnStringUtils::hexString(const Bytes& bytes) {
  return hexString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string NgnStringUtils::hexString(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned so that the shift stays within 0..15 for bytes above 0x7F: 0xA7 gives "a7".
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string NgnStringUtils::md5(const std::optional<std::string>& s) {
  // Null gives an empty string, while an empty string still gives a full digest.
  return s ? digestHex<md5_ctx, MD5_DIGEST_SIZE>(md5_init, md5_update, md5_digest, *s) : std::string();
}

std::string NgnStringUtils::sha1(const std::optional<std::string>& s) {
  return s ? digestHex<sha1_ctx, SHA1_DIGEST_SIZE>(sha1_init, sha1_update, sha1_digest, *s) : std::string();
}

std::string NgnStringUtils::oddString(const std::string& s) {
  std::string out;
  out.reserve((s.size() + 1) / 2);
  // Keeps indexes 0, 2, 4 and so on: "abcde" gives "ace".
  for (size_t i = 0; i < s.size(); i += 2) out.push_back(s[i]);
  return out;
}

std::string NgnStringUtils::getTelephoneArea(const std::string& regionCode) {
  if (regionCode.empty()) return {};
  // The bundle answers the key itself for a missing entry.
  std::string code = platform::Bundle::main().localizedString(regionCode, "countrycode");
  // An echoed key therefore becomes an empty string, meaning no code is known.
  return code == regionCode ? std::string() : code;
}

std::string NgnStringUtils::getAgentString(const std::string& key) {
  std::string text = platform::Bundle::main().localizedString(key, "agent");
  // An empty or echoed answer counts as missing, and the key is then looked up without the "agent"
  // table.
  if (!text.empty() && text != key) return text;
  return platform::Bundle::main().localizedString(key);
}

std::string NgnStringUtils::base64Encoding(const Bytes& bytes) {
  return base64EncodingWithLineLength(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0);
}

std::string NgnStringUtils::base64Encoding(std::string_view bytes) { return base64EncodingWithLineLength(bytes, 0); }

std::string NgnStringUtils::base64EncodingWithLineLength(std::string_view bytes, unsigned lineLength) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 + (lineLength ? bytes.size() / lineLength + 1 : 0));
  unsigned onLine = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t remaining = bytes.size() - i;
    uint32_t b0 = static_cast<unsigned char>(bytes[i]);
    uint32_t b1 = remaining > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    uint32_t b2 = remaining > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    // Missing bytes count as zero and their characters become '='. The single byte 0x4D gives
    // group 0x4D0000, indexes 19 and 16, hence "TQ==".
    uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
    out.push_back(remaining > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=');
    out.push_back(remaining > 2 ? kBase64Alphabet[group & 0x3F] : '=');
    onLine += 4;
    // Breaks fall only between groups of four, so a length of 6 wraps after 8 characters. A last
    // line that reaches the length also gets its newline; 0 turns wrapping off.
    if (lineLength > 0 && onLine >= lineLength) {
      onLine = 0;
      out.push_back('\n');
    }
  }
  return out;
}

std::optional<NgnStringUtils::Bytes> NgnStringUtils::base64Decoding(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  Bytes out;
  out.reserve(s->size() / 4 * 3);
  uint32_t group = 0;
  int pending = 0;
  for (unsigned char c : *s) {
    if (c == '=') {
      // Two characters hold 12 bits, of which the top 8 are data; three hold 18, of which 16 are.
      // For "TQ==", group is 19 * 64 + 16 = 1232, and 1232 >> 4 restores 0x4D. Decoding ends at
      // the first '=', whatever follows.
      if (pending == 2) {
        out.push_back(static_cast<uint8_t>(group >> 4));
      } else if (pending == 3) {
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
      }
      return out;
    }
    int v = base64Index(c);
    // Characters outside the alphabet are skipped, which lets line-wrapped text decode unchanged.
    if (v < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++pending == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      pending = 0;
    }
  }
  return out;
}
