#include "engine/services/impl/NgnXMLElement.h"

#include <strings.h>

namespace {

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string escape(const std::string& text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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
