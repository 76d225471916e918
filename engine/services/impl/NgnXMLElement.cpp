#include "engine/services/impl/NgnXMLElement.h"

#include <strings.h>

#include <vector>

#include "platform/XmlText.h"

namespace {

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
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

NgnXMLElement::~NgnXMLElement() {
  // Children only this element holds are emptied here before they die, so
  // their own destructors find nothing left to free.
  std::vector<Ptr> pending = std::move(children_);
  while (!pending.empty()) {
    Ptr last = std::move(pending.back());
    pending.pop_back();
    if (last.use_count() == 1) {
      for (auto& c : last->children_) pending.push_back(std::move(c));
      last->children_.clear();
    }
  }
}

NgnXMLElement::Ptr NgnXMLElement::getChildElement(const std::string& nameOrPath) const {
  if (nameOrPath.empty()) return nullptr;
  const NgnXMLElement* at = this;
  Ptr found;
  size_t from = 0;
  while (true) {
    size_t slash = nameOrPath.find('/', from);
    std::string head = nameOrPath.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    found = nullptr;
    for (const auto& child : at->children_) {
      if (equalsIgnoreCase(child->name_, head)) {
        found = child;
        break;
      }
    }
    if (!found || slash == std::string::npos) return found;
    if (slash + 1 == nameOrPath.size()) return nullptr;
    at = found.get();
    from = slash + 1;
  }
}

std::string NgnXMLElement::asString() const {
  // Depth-first with an explicit stack. An element whose children wrote
  // nothing and whose text is empty closes as "<name/>": its ">" becomes "/>".
  struct Open {
    const NgnXMLElement* element;
    size_t nextChild;
    size_t contentStart;
  };
  std::string out;
  std::vector<Open> stack;
  auto open = [&](const NgnXMLElement& e) {
    if (e.name_.empty()) return;
    out += '<';
    out += e.name_;
    for (const auto& [key, value] : e.attributes_) {
      out += ' ';
      out += key;
      out += "=\"";
      out += escapeAttribute(value);
      out += '"';
    }
    out += '>';
    stack.push_back({&e, 0, out.size()});
  };
  open(*this);
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.nextChild < top.element->children_.size()) {
      const NgnXMLElement& child = *top.element->children_[top.nextChild++];
      open(child);  // may move `top`; it is not used again in this round
      continue;
    }
    const NgnXMLElement& e = *top.element;
    if (e.value_.empty() && out.size() == top.contentStart) {
      out.back() = '/';  // the open tag's ">" becomes "/>"
      out += '>';
    } else {
      out += escapeText(e.value_);
      out += "</";
      out += e.name_;
      out += '>';
    }
    stack.pop_back();
  }
  return out;
}

// Bytes that are not UTF-8 would make the whole document unreadable: the
// escape replaces them.
std::string NgnXMLElement::escapeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  platform::xml::appendEscaped(out, text, platform::xml::Escape::Text);
  return out;
}

std::string NgnXMLElement::escapeAttribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  platform::xml::appendEscaped(out, text, platform::xml::Escape::Attribute);
  return out;
}
