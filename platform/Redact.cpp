#include "platform/Redact.h"

#include <array>

namespace platform::log {

namespace {

constexpr std::string_view kMask = "***";

bool keyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool secretKey(std::string_view lowerKey, bool digestLine) {
  for (std::string_view suffix : {"password", "passwd", "pwd", "secret", "token"}) {
    if (endsWith(lowerKey, suffix)) return true;
  }
  return digestLine && lowerKey == "response";
}

// Whether the line could hold a secret at all (most lines cannot).
bool worthScanning(std::string_view lowerLine) {
  static constexpr std::array<std::string_view, 7> kHints = {"pass",   "pwd",    "secret",  "token",
                                                             "digest", "bearer", "response"};
  for (std::string_view hint : kHints) {
    if (lowerLine.find(hint) != std::string_view::npos) return true;
  }
  return false;
}

size_t skipBlanks(std::string_view line, size_t pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return pos;
}

// End of a quoted value whose opening quote is at `open` (the closing
// quote's index, or the line's end when it has none).
size_t quotedEnd(std::string_view line, size_t open) {
  char quote = line[open];
  for (size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == quote) {
      return i;
    }
  }
  return line.size();
}

// End of an unquoted value of a form or parameter list.
size_t tokenEnd(std::string_view line, size_t pos) {
  static constexpr std::string_view kStops = "&;, \t\"'<>)]}\r";
  while (pos < line.size() && kStops.find(line[pos]) == std::string_view::npos) ++pos;
  return pos;
}

// The span [begin, end) of the secret value after the key ending at
// `keyEnd` (the key started at `keyBegin`); begin == end when there is none.
std::pair<size_t, size_t> secretValue(std::string_view line, std::string_view lowerLine, size_t keyBegin,
                                      size_t keyEnd) {
  size_t n = line.size();
  size_t lineEnd = n;
  if (lineEnd > 0 && line[lineEnd - 1] == '\r') --lineEnd;
  // A property-list pair: <key>NAME</key><string>VALUE</string>.
  if (lowerLine.substr(keyEnd, 6) == "</key>") {
    size_t open = skipBlanks(line, keyEnd + 6);
    if (lowerLine.substr(open, 8) != "<string>") return {0, 0};
    size_t begin = open + 8;
    size_t close = lowerLine.find("</string>", begin);
    return {begin, close == std::string_view::npos ? lineEnd : close};
  }
  // "Bearer <credential>".
  if (lowerLine.substr(keyBegin, keyEnd - keyBegin) == "bearer") {
    if (keyEnd >= n || line[keyEnd] != ' ') return {0, 0};
    size_t begin = skipBlanks(line, keyEnd);
    return {begin, tokenEnd(line, begin)};
  }
  size_t pos = keyEnd;
  bool quotedKey = false;
  if (pos < n && (line[pos] == '"' || line[pos] == '\'') && keyBegin > 0 && line[keyBegin - 1] == line[pos]) {
    quotedKey = true;
    ++pos;
  }
  pos = skipBlanks(line, pos);
  if (pos >= n || (line[pos] != ':' && line[pos] != '=')) return {0, 0};
  char separator = line[pos];
  size_t begin = skipBlanks(line, pos + 1);
  if (begin < n && (line[begin] == '"' || line[begin] == '\'')) return {begin + 1, quotedEnd(line, begin)};
  // A header ("X-Token: ...") keeps its secret to the end of the line.
  if (separator == ':' && !quotedKey) return {begin, lineEnd};
  return {begin, tokenEnd(line, begin)};
}

void redactLine(std::string_view line, std::string& out) {
  std::string lowerLine = lower(line);
  if (!worthScanning(lowerLine)) {
    out += line;
    return;
  }
  bool digestLine = lowerLine.find("digest") != std::string::npos;
  size_t copied = 0;
  size_t i = 0;
  while (i < line.size()) {
    if (!keyChar(line[i])) {
      ++i;
      continue;
    }
    size_t keyEnd = i;
    while (keyEnd < line.size() && keyChar(line[keyEnd])) ++keyEnd;
    std::string_view key = std::string_view(lowerLine).substr(i, keyEnd - i);
    if (secretKey(key, digestLine) || key == "bearer") {
      auto [begin, end] = secretValue(line, lowerLine, i, keyEnd);
      if (end > begin) {
        out.append(line.substr(copied, begin - copied));
        out += kMask;
        copied = end;
        i = end;
        continue;
      }
    }
    i = keyEnd;
  }
  out.append(line.substr(copied));
}

}  // namespace

std::string redactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    redactLine(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), out);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace platform::log
