/*
 * Escapes text for URLs in one pass, byte by byte, without regard to character encoding.
 */
#include "platform/UrlText.h"

#include <cctype>

namespace platform::url {

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, because isalnum and the kHex indexes need non-negative values.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble first: a slash, 0x2F, becomes %2F.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace platform::url
