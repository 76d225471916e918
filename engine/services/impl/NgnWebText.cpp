/*
 * Turns bytes into the text forms web requests need and back: MD5 hex, percent-encoding and
 * Base64, beside random text and a UTF-8 check. The functions don't call each other and return
 * fresh values. The one state kept between calls is the random generator, one per thread, so no
 * lock is needed.
 */
#include "engine/services/impl/NgnWebText.h"

#include <nettle/md5.h>

#include <random>

namespace ngnweb {

namespace {
const char kHex[] = "0123456789abcdef";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string md5Hex(std::string_view bytes) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string urlEncode(std::string_view s) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 stays within 0 to 15.
  // Multi-byte text is encoded byte by byte: C3 A9 becomes "%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest) {
    // Missing bytes count as zero bits and "=" fills the group to four: "M" (0x4D) gives indexes
    // 19 and 16, so "TQ==".
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64Decode(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* p = c ? std::char_traits<char>::find(kBase64, 64, c) : nullptr;
    if (!p) continue;
    acc = (acc << 6) | static_cast<uint32_t>(p - kBase64);
    if (++n == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>((acc >> 8) & 255);
      out += static_cast<char>(acc & 255);
      acc = 0;
      n = 0;
    }
  }
  // A short last group still yields its whole bytes: 2 characters hold 12 bits, of which 4 are
  // dropped, and 3 hold 18, of which 2 are dropped. "TQ" is 1232, and 1232 >> 4 is 77, "M". A
  // single leftover character has only 6 bits and gives nothing.
  if (n == 2) out += static_cast<char>(acc >> 4);
  if (n == 3) {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>((acc >> 2) & 255);
  }
  return out;
}

std::string oddString(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) out += s[i];
  return out;
}

std::string randomAlnum(int n) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::string out;
  for (int i = 0; i < n; ++i) out += kAlphabet[pick(gen)];
  return out;
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // C0 and C1 could only start overlong forms. Checking the length here keeps s[i + k] below
    // within the text.
    if (len == 0 || (len == 2 && c < 0xC2) || i + len > s.size()) return false;
    // The mask keeps the lead byte's payload bits: for E2 82 AC it is 0x0F, and cp grows from 0x2
    // to 0x82 to 0x20AC.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace ngnweb
