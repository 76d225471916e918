#include "platform/ui/LinkDetector.h"

#include <cctype>

namespace platform::ui {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool startsWithNoCase(const std::string& text, size_t at, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (at + i >= text.size()) return false;
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

// The length of a "scheme:" at `at` (letters, then letters, digits, "+",
// "-" or "."), 0 when there is none.
size_t schemeLength(const std::string& text, size_t at) {
  if (at >= text.size() || !std::isalpha(static_cast<unsigned char>(text[at]))) return 0;
  size_t i = at + 1;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || c == '+' || c == '-' || c == '.')
      ++i;
    else
      break;
  }
  return i < text.size() && text[i] == ':' ? i + 1 - at : 0;
}

// How much of the word `text[start, end)` a link at its start keeps: not the
// punctuation that ends a sentence, nor a bracket or quote it did not open.
size_t trimmedEnd(const std::string& text, size_t start, size_t end) {
  while (end > start) {
    char c = text[end - 1];
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == '"' || c == '>') {
      --end;
      continue;
    }
    char open = c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : 0;
    if (!open) break;
    int depth = 0;
    for (size_t i = start; i < end; ++i) depth += text[i] == open ? 1 : text[i] == c ? -1 : 0;
    if (depth >= 0) break;
    --end;
  }
  return end;
}

}  // namespace

std::vector<DetectedLink> detectLinks(const std::string& text) {
  std::vector<DetectedLink> links;
  size_t i = 0;
  while (i < text.size()) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    size_t wordEnd = i;
    while (wordEnd < text.size() && !blank(text[wordEnd])) ++wordEnd;
    // A link may follow an opening bracket or quote in the same word.
    size_t start = i;
    while (start < wordEnd && (text[start] == '(' || text[start] == '[' || text[start] == '<' || text[start] == '"' ||
                               text[start] == '\''))
      ++start;
    size_t scheme = schemeLength(text, start);
    // "scheme://host..." or "scheme:/path..." (an application's link).
    bool slash = scheme && text.compare(start + scheme, 1, "/") == 0;
    bool slashes = slash && text.compare(start + scheme, 2, "//") == 0;
    bool mail = scheme && startsWithNoCase(text, start, "mailto:");
    bool www = !scheme && startsWithNoCase(text, start, "www.");
    size_t minimum = slashes ? scheme + 3 : slash ? scheme + 2 : mail ? scheme + 1 : www ? 5 : 0;
    if (minimum) {
      size_t end = trimmedEnd(text, start, wordEnd);
      if (end - start >= minimum) {
        std::string found = text.substr(start, end - start);
        links.push_back({start, end - start, www ? "http://" + found : found});
      }
    }
    i = wordEnd;
  }
  return links;
}

}  // namespace platform::ui
