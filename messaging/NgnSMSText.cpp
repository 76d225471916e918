/*
 * Provides ASCII-level string searching, trimming and case folding, plus a small URL splitter. The
 * URL functions build on one another: pathPart cuts the query, fragment, scheme and host away,
 * lastComponent picks the final segment, and the public functions copy or decode the result. The
 * internal helpers return views into the caller's string, so that string must outlive them.
 */
#include "messaging/NgnSMSText.h"

#include <algorithm>
#include <cctype>

namespace ngnsms {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so with a non-empty replacement the loop would not
  // end.
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skips the inserted text; replacing "a" with "aa" would otherwise match its own output for
    // ever.
    at += to.size();
  }
  return text;
}

std::string trim(const std::string& text, std::string_view characters) {
  auto first = text.find_first_not_of(characters);
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::string lowercase(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which a signed char holding a
  // UTF-8 byte would give.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal takes no end for b and would read past a shorter
  // one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool containsNoCase(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
  // Two empty inputs make std::search return the end, yet an empty needle counts as found.
  return it != haystack.end() || needle.empty();
}

namespace {

// Splits a URL into the part before the query/fragment, dropping scheme and
// authority.
std::string_view pathPart(std::string_view url) {
  auto end = url.find_first_of("?#");
  if (end != std::string_view::npos) url = url.substr(0, end);
  // Looked for after the cut, so a "://" inside a query value is not taken for the scheme.
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  auto slash = url.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
}

std::string_view lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string urlPath(const std::string& url) { return std::string(pathPart(url)); }

std::string urlQuery(const std::string& url) {
  auto q = url.find('?');
  if (q == std::string::npos) return {};
  auto hash = url.find('#', q);
  return url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
}

std::string urlPathExtension(const std::string& url) {
  std::string_view last = lastComponent(pathPart(url));
  auto dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".profile" gives nothing, "a.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(last.substr(dot + 1));
}

std::string urlLastPathComponent(const std::string& url) {
  std::string_view last = lastComponent(pathPart(url));
  return percentDecode(last);
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%41" becomes "A", while "%4" and "%zz" are kept as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace ngnsms
