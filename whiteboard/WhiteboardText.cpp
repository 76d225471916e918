/*
 * Cuts whiteboard command text into frames and fields, tells a user's own frames from those of
 * others, and converts between UTF-8 and escaped text. A frame ends at byte 0x04 and its fields
 * are parted by '>', the third being the sender, on which the filtering rests. A '>' inside a
 * value travels as an escape, so received text must be split into fields before
 * decodeUnicodeEscapes runs. The functions share no state and work only on their arguments.
 */
#include "whiteboard/WhiteboardText.h"

#include <cstdint>
#include <cstdio>

namespace wbtext {

// Empty fields are kept so that positions stay fixed: "a>>b" gives "a", "", "b", and empty text
// gives one empty field, so the result is never empty.
std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find('>', start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Each frame keeps its closing 0x04, so joining the frames gives back the input byte for byte. A
// tail without the terminator still counts as a frame; empty text gives none.
std::vector<std::string> frames(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t end = text.find('\x04');
    size_t take = end == std::string_view::npos ? text.size() : end + 1;
    out.emplace_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return out;
}

std::string trimmed(std::string_view s) {
  const char* space = " \t\r\n";
  size_t a = s.find_first_not_of(space);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(space);
  return std::string(s.substr(a, b - a + 1));
}

std::optional<std::string> senderOf(std::string_view frame) {
  auto f = fields(frame);
  if (f.size() < 3) return std::nullopt;
  return trimmed(f[2]);
}

// A blank user matches nobody; without this check it would match frames whose sender field is
// blank.
bool isFromUser(std::string_view frame, std::string_view user) {
  std::string u = trimmed(user);
  if (u.empty()) return false;
  auto sender = senderOf(frame);
  return sender && *sender == u;
}

// Returns the remaining frames joined in their order. Nullopt covers a blank user, text with fewer
// than three fields overall, and text whose frames all came from the user. A single frame too
// short to name a sender is kept.
std::optional<std::string> framesFromOthers(std::string_view text, std::string_view user) {
  if (trimmed(user).empty() || fields(text).size() < 3) return std::nullopt;
  std::string kept;
  for (const auto& frame : frames(text))
    if (!isFromUser(frame, user)) kept += frame;
  if (kept.empty()) return std::nullopt;
  return kept;
}

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so equality already means a truncated
    // sequence.
    if (i + extra >= bytes.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. For example, C0 AF decodes to
    // 0x2f, which fits in one byte, so it fails the first test.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string jsonEscaped(std::string_view value) {
  std::string out;
  for (char ch : value) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and fall into the
    // control-character branch.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

namespace {

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Reads just the first four characters and ignores what follows; nullopt when there are fewer or
// one isn't a hex digit.
std::optional<uint32_t> hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

}  // namespace

// A stray or truncated lead byte becomes '?' and the scan moves on by one byte. Continuation bytes
// are masked, not checked.
std::string asciiEscaped(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t extra = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
    if (extra == 0 || i + extra >= utf8.size()) {
      out += '?';
      ++i;
      continue;
    }
    uint32_t cp = c & (extra == 1 ? 0x1f : extra == 2 ? 0x0f : 0x07);
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    char buf[16];
    if (cp >= 0x10000) {
      // Code points above U+FFFF need a surrogate pair: U+1F600 leaves v = 0xf600, giving d83d and
      // de00.
      uint32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    }
    out += buf;
    i += extra + 1;
  }
  return out;
}

std::string withoutFieldSeparator(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '>')
      out += "\\u003e";  // undone by the receiver's \u decoding, after the split
    else
      out += c;
  }
  return out;
}

std::optional<std::string> decodeUnicodeEscapes(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
      auto cp = hex4(text.substr(i + 2));
      if (!cp) return std::nullopt;
      i += 6;
      if (*cp >= 0xd800 && *cp <= 0xdbff) {
        // A high surrogate counts only with a low one directly after it; i already stands past the
        // first six characters.
        if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
        auto low = hex4(text.substr(i + 2));
        if (!low || *low < 0xdc00 || *low > 0xdfff) return std::nullopt;
        i += 6;
        appendUtf8(out, 0x10000 + ((*cp - 0xd800) << 10) + (*low - 0xdc00));
      } else if (*cp >= 0xdc00 && *cp <= 0xdfff) {
        return std::nullopt;
      } else {
        appendUtf8(out, *cp);
      }
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace wbtext
