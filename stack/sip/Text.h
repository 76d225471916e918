// Small text helpers of the SIP layer: header names compare without case,
// white space is read alike, and libosip2 hands quoted parameters back with
// their quotes.
#pragma once

#include <string>
#include <string_view>

namespace stack {

// ASCII lower case (header names and tokens are ASCII).
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Linear white space as the grammar reads it: blanks, and the CR LF of a
// folded line.
inline bool isLws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` without one pair of surrounding double quotes; "" for null.
inline std::string unquote(const char* text) {
  if (!text) return {};
  std::string out(text);
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
  return out;
}

}  // namespace stack
