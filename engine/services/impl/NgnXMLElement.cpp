#include "engine/services/impl/NgnXMLElement.h"

#include <strings.h>

#include <cstdint>

namespace {

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Length of the valid UTF-8 sequence at `i` that XML may carry, or 0.
size_t validUtf8Length(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t len;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (overlong || surrogate || cp > 0x10FFFF || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return len;
}

std::string escape(const std::string& text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Bytes that are not UTF-8 would make the whole document unreadable.
      size_t len = validUtf8Length(text, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        ++i;
      } else {
        out.append(text, i, len);
        i += len;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
        } else {
          out.push_back(c);
        }
        break;
      case '\r': out += "&#13;"; break;
      case '\n':
        if (attribute) {
          out += "&#10;";
        } else {
          out.push_back(c);
        }
        break;
      case '\t':
        if (attribute) {
          out += "&#9;";
        } else {
          out.push_back(c);
        }
        break;
      default:
        // XML 1.0 cannot carry the other control characters at all.
        if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
    }
  }
  return out;
}

}  // namespace

NgnXMLElement::Ptr NgnXMLElement::initWithName(const std::string& name, const std::string& value) {
  auto e = std::make_shared<NgnXMLElement>();
  e->name_ = name;
  e->value_ = value;
  return e;
}

void NgnXMLElement::addChildElement(const Ptr& child) {
  if (!child) return;
  children_.push_back(child);
  child->parent_ = weak_from_this();
}

std::optional<std::string> NgnXMLElement::getAttribute(const std::string& name) const {
  auto it = attributes_.find(name);
  if (it == attributes_.end()) return std::nullopt;
  return it->second;
}

NgnXMLElement::Ptr NgnXMLElement::getChildElement(const std::string& nameOrPath) const {
  if (nameOrPath.empty()) return nullptr;
  size_t slash = nameOrPath.find('/');
  std::string head = slash == std::string::npos ? nameOrPath : nameOrPath.substr(0, slash);
  for (const auto& child : children_) {
    if (!equalsIgnoreCase(child->name_, head)) continue;
    if (slash == std::string::npos) return child;
    return child->getChildElement(nameOrPath.substr(slash + 1));
  }
  return nullptr;
}

std::string NgnXMLElement::asString() const {
  if (name_.empty()) return {};
  std::string children;
  for (const auto& child : children_) children += child->asString();
  std::string attributes;
  for (const auto& [key, value] : attributes_) {
    attributes += " " + key + "=\"" + escapeAttribute(value) + "\"";
  }
  if (value_.empty() && children.empty()) return "<" + name_ + attributes + "/>";
  return "<" + name_ + attributes + ">" + children + escapeText(value_) + "</" + name_ + ">";
}

std::string NgnXMLElement::escapeText(const std::string& text) { return escape(text, false); }

std::string NgnXMLElement::escapeAttribute(const std::string& text) { return escape(text, true); }
