// The quick check of a property list's plain XML form (PropertyListXml.h).
// It answers "valid" only where it has read every byte and libxml2 could not
// disagree: a construct it does not read (CDATA, a processing instruction, an
// entity other than the five named ones, a namespace, an internal subset,
// another encoding), text or nesting near libxml2's limits, or a value that
// fails its check all answer "not known", and the full check decides.
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/PropertyListXml.h"

namespace platform::plist::detail {

namespace {

// Well below libxml2's own limits (256 levels, 10,000,000 bytes of text).
constexpr int kMaxDepth = 128;
constexpr size_t kMaxText = 1000000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool isXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

enum class Kind { Plist, Dict, Array, Key, String, Flag, Integer, Real, Date, Data, Other };

Kind kindOf(std::string_view name) {
  if (name == "dict") return Kind::Dict;
  if (name == "array") return Kind::Array;
  if (name == "key") return Kind::Key;
  if (name == "string") return Kind::String;
  if (name == "true" || name == "false") return Kind::Flag;
  if (name == "integer") return Kind::Integer;
  if (name == "real") return Kind::Real;
  if (name == "date") return Kind::Date;
  if (name == "data") return Kind::Data;
  if (name == "plist") return Kind::Plist;
  return Kind::Other;
}

class PlainScan {
 public:
  explicit PlainScan(std::string_view s) : s_(s) {}

  bool document() {
    if (startsWith("<?xml") && !declaration()) return false;
    bool doctype = false;
    for (;;) {  // before the root: space, comments, one doctype
      skipSpace();
      if (startsWith("<!--")) {
        if (!comment()) return false;
      } else if (startsWith("<!DOCTYPE")) {
        if (doctype || !doctypeDeclaration()) return false;
        doctype = true;
      } else {
        break;
      }
    }
    std::string_view name;
    bool empty = false;
    if (!startTag(&name, &empty) || name != "plist" || empty || !containerContent(Kind::Plist, name, 0)) return false;
    for (;;) {  // after it: space and comments only
      skipSpace();
      if (p_ == s_.size()) return true;
      if (!startsWith("<!--") || !comment()) return false;
    }
  }

 private:
  bool startsWith(std::string_view what) const { return s_.substr(p_, what.size()) == what; }
  bool take(std::string_view what) {
    if (!startsWith(what)) return false;
    p_ += what.size();
    return true;
  }
  bool skipSpace() {
    size_t from = p_;
    while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
    return p_ > from;
  }

  bool name(std::string_view* out) {
    if (p_ >= s_.size() || !isNameStart(s_[p_])) return false;
    size_t from = p_;
    while (p_ < s_.size() && isNameChar(s_[p_])) ++p_;
    *out = s_.substr(from, p_ - from);
    return out->size() <= 100;
  }

  // A quoted value holding only characters of `allowed` (or any character
  // XML allows but '<' and '&' when `allowed` is empty).
  bool quoted(std::string_view* out, std::string_view allowed = {}) {
    if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return false;
    char quote = s_[p_++];
    size_t end = s_.find(quote, p_);
    if (end == std::string_view::npos || end - p_ > kMaxText) return false;
    *out = s_.substr(p_, end - p_);
    p_ = end + 1;
    if (allowed.empty()) return out->find_first_of("<&") == std::string_view::npos && !xmlTextProblem(*out);
    return out->find_first_not_of(allowed) == std::string_view::npos;
  }

  // name S? = S? "value"
  bool pseudoAttribute(std::string_view expected, std::string_view* value) {
    std::string_view n;
    if (!name(&n) || n != expected) return false;
    skipSpace();
    if (!take("=")) return false;
    skipSpace();
    return quoted(value, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-");
  }

  // <?xml version="1.0" [encoding="UTF-8"] [standalone="yes|no"] ?>
  bool declaration() {
    p_ += 5;
    std::string_view value;
    if (!skipSpace() || !pseudoAttribute("version", &value) || value != "1.0") return false;
    bool spaced = skipSpace();
    if (spaced && startsWith("encoding")) {
      if (!pseudoAttribute("encoding", &value) || (value != "UTF-8" && value != "utf-8")) return false;
      spaced = skipSpace();
    }
    if (spaced && startsWith("standalone")) {
      if (!pseudoAttribute("standalone", &value) || (value != "yes" && value != "no")) return false;
      skipSpace();
    }
    return take("?>");
  }

  // <!DOCTYPE plist [PUBLIC "id" "uri" | SYSTEM "uri"]>, no internal subset.
  bool doctypeDeclaration() {
    p_ += 9;
    std::string_view n, literal;
    if (!skipSpace() || !name(&n) || n != "plist") return false;
    constexpr std::string_view kPublicId =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -'()+,./:=?;!*@$_%";
    constexpr std::string_view kUri = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._:/";
    if (skipSpace()) {
      if (take("PUBLIC")) {
        if (!skipSpace() || !quoted(&literal, kPublicId) || !skipSpace() || !quoted(&literal, kUri)) return false;
      } else if (take("SYSTEM")) {
        if (!skipSpace() || !quoted(&literal, kUri)) return false;
      }
      skipSpace();
    }
    return take(">");
  }

  // <!-- text without "--" -->
  bool comment() {
    p_ += 4;
    size_t end = s_.find("--", p_);
    if (end == std::string_view::npos || end - p_ > kMaxText || s_.substr(end, 3) != "-->") return false;
    std::string_view text = s_.substr(p_, end - p_);
    p_ = end + 3;
    return !xmlTextProblem(text);
  }

  // <name attr="value" ...> or <name .../>; attributes are read and ignored,
  // as the full check ignores them.
  bool startTag(std::string_view* tag, bool* empty) {
    if (!take("<") || !name(tag)) return false;
    std::string_view seen[4];
    size_t count = 0;
    for (;;) {
      bool spaced = skipSpace();
      if (take("/>")) {
        *empty = true;
        return true;
      }
      if (take(">")) {
        *empty = false;
        return true;
      }
      std::string_view attribute, value;
      if (!spaced || !name(&attribute) || count == std::size(seen)) return false;
      // xml* names are reserved (xmlns declares a namespace).
      if (attribute.size() >= 3 && (attribute[0] | 0x20) == 'x' && (attribute[1] | 0x20) == 'm' &&
          (attribute[2] | 0x20) == 'l')
        return false;
      for (size_t i = 0; i < count; ++i) {
        if (seen[i] == attribute) return false;
      }
      seen[count++] = attribute;
      skipSpace();
      if (!take("=")) return false;
      skipSpace();
      if (!quoted(&value)) return false;
    }
  }

  bool endTag(std::string_view tag) {
    std::string_view n;
    if (!take("</") || !name(&n) || n != tag) return false;
    skipSpace();
    return take(">");
  }

  // Text up to the next '<': characters XML allows, no "]]>", and references
  // only to the five named entities or to characters XML allows.
  bool text(std::string_view* out) {
    size_t end = s_.find('<', p_);
    if (end == std::string_view::npos || end - p_ > kMaxText) return false;
    *out = s_.substr(p_, end - p_);
    p_ = end;
    if (xmlTextProblem(*out) || out->find("]]>") != std::string_view::npos) return false;
    for (size_t amp = out->find('&'); amp != std::string_view::npos; amp = out->find('&', amp + 1)) {
      size_t semi = out->find(';', amp);
      if (semi == std::string_view::npos) return false;
      std::string_view ref = out->substr(amp + 1, semi - amp - 1);
      if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") continue;
      if (ref.size() < 2 || ref.size() > 9 || ref[0] != '#') return false;
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      uint32_t code = 0;
      for (char c : digits) {
        int d = (c >= '0' && c <= '9')            ? c - '0'
                : hex && (c >= 'a' && c <= 'f')   ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F')   ? c - 'A' + 10
                                                  : -1;
        if (d < 0) return false;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      if (!isXmlChar(code)) return false;
    }
    return true;
  }

  // After the start tag of a <plist>, <dict> or <array>: its values (keys
  // first in a dictionary), with space and comments between, then its end tag.
  bool containerContent(Kind kind, std::string_view tag, int depth) {
    bool expectKey = true;
    int values = 0;
    for (;;) {
      skipSpace();
      if (startsWith("<!--")) {
        if (!comment()) return false;
        continue;
      }
      if (startsWith("</")) break;
      std::string_view child;
      bool empty = false;
      if (!startTag(&child, &empty)) return false;
      Kind childKind = kindOf(child);
      if (kind == Kind::Dict && expectKey) {
        if (childKind != Kind::Key) return false;
        expectKey = false;
      } else {
        if (childKind == Kind::Key || !value(childKind, child, empty, depth + 1)) return false;
        expectKey = true;
        ++values;
        continue;
      }
      if (!empty && !leafContent(childKind, child)) return false;
    }
    if (kind == Kind::Dict && !expectKey) return false;
    if (kind == Kind::Plist && values != 1) return false;
    return endTag(tag);
  }

  bool value(Kind kind, std::string_view tag, bool empty, int depth) {
    if (depth > kMaxDepth) return false;
    switch (kind) {
      case Kind::Dict:
      case Kind::Array:
        return empty || containerContent(kind, tag, depth);
      case Kind::String:
      case Kind::Flag:
      case Kind::Integer:
      case Kind::Real:
      case Kind::Date:
      case Kind::Data:
        if (empty) return kind == Kind::String || kind == Kind::Flag || kind == Kind::Data;
        return leafContent(kind, tag);
      default:
        return false;
    }
  }

  // Text only, then the end tag; the text checked as the full check does.
  bool leafContent(Kind kind, std::string_view tag) {
    std::string_view t;
    if (!text(&t)) return false;
    bool ok = true;
    switch (kind) {
      case Kind::Key:
      case Kind::String:
        break;
      case Kind::Flag:
        ok = t.find_first_not_of(" \t\n\r") == std::string_view::npos;
        break;
      case Kind::Integer:
        ok = t.find('&') == std::string_view::npos && validInteger(t);
        break;
      case Kind::Real:
        ok = t.find('&') == std::string_view::npos && validReal(t);
        break;
      case Kind::Date:
        ok = t.find('&') == std::string_view::npos && validDate(t);
        break;
      case Kind::Data:
        ok = t.find('&') == std::string_view::npos && validBase64(t);
        break;
      default:
        ok = false;
    }
    return ok && endTag(tag);
  }

  std::string_view s_;
  size_t p_ = 0;
};

}  // namespace

bool plainXmlIsValid(std::string_view bytes) { return PlainScan(bytes).document(); }

}  // namespace platform::plist::detail
