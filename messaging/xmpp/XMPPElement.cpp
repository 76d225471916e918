#include "messaging/xmpp/XMPPElement.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <algorithm>

#include "platform/XmlText.h"

namespace {

bool isBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
}

const char* str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Frees text libxml2 allocated, through the free function its memory
// functions name: `xmlFree` is a variable holding that function, which a
// program loading libxml2 on first use cannot link to.
void releaseText(xmlChar* text) {
  if (text == nullptr) return;
  xmlFreeFunc release = nullptr;
  xmlMemGet(&release, nullptr, nullptr, nullptr);
  if (release != nullptr) release(text);
}

// libxml2 keeps an "&amp;" of a namespace declaration as "&#38;" (it does
// not finish decoding those values); the other references it decodes.
std::string namespaceValue(std::string_view href) {
  std::string value;
  for (size_t at = 0; at < href.size();) {
    if (href.compare(at, 5, "&#38;") == 0) {
      value += '&';
      at += 5;
    } else {
      value += href[at++];
    }
  }
  return value;
}

// One libxml2 element without its children: name, namespace declarations,
// attributes.
XMPPElementPtr shallowConvert(xmlNode* node) {
  auto element = XMPPElement::make(str(node->name));
  for (xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
    std::string name = ns->prefix ? std::string("xmlns:") + str(ns->prefix) : "xmlns";
    element->setAttribute(name, ns->href ? namespaceValue(str(ns->href)) : "");
  }
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    std::string name = a->ns && a->ns->prefix ? std::string(str(a->ns->prefix)) + ":" + str(a->name) : str(a->name);
    element->setAttribute(name, value ? str(value) : "");
    releaseText(value);
  }
  return element;
}

// The libxml2 tree as elements, depth-first with an explicit stack. Null when
// the tree is nested deeper than `maxDepth`.
XMPPElementPtr convert(xmlNode* root, int maxDepth) {
  struct Open {
    xmlNode* node;
    xmlNode* next;  // next child to visit
    XMPPElementPtr element;
    std::string text;
    bool hasElements = false;
  };
  XMPPElementPtr result = shallowConvert(root);
  std::vector<Open> stack;
  stack.push_back({root, root->children, result, {}, false});
  while (!stack.empty()) {
    Open& top = stack.back();
    if (xmlNode* c = top.next) {
      top.next = c->next;
      if (c->type == XML_ELEMENT_NODE) {
        if (static_cast<int>(stack.size()) >= maxDepth) return nullptr;
        top.hasElements = true;
        XMPPElementPtr child = shallowConvert(c);
        top.element->addChild(child);
        stack.push_back({c, c->children, child, {}, false});  // `top` is not used again in this round
      } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        if (c->content) top.text += str(c->content);
      }
      continue;
    }
    // Pretty-printed input puts blanks between child elements; they are not
    // content of the stanza.
    if (!(top.hasElements && isBlank(top.text))) top.element->setStringValue(top.text);
    stack.pop_back();
  }
  return result;
}

}  // namespace

XMPPElement::XMPPElement(std::string name, std::string_view xmlns) : name_(std::move(name)) {
  if (!xmlns.empty()) setAttribute("xmlns", xmlns);
}

XMPPElement::~XMPPElement() {
  // Children only this element holds are emptied before they die, so their
  // own destructors find nothing left to free.
  std::vector<XMPPElementPtr> pending = std::move(children_);
  while (!pending.empty()) {
    XMPPElementPtr last = std::move(pending.back());
    pending.pop_back();
    if (last.use_count() == 1) {
      for (auto& c : last->children_) pending.push_back(std::move(c));
      last->children_.clear();
    }
  }
}

XMPPElementPtr XMPPElement::make(std::string name, std::string_view xmlns) {
  return std::make_shared<XMPPElement>(std::move(name), xmlns);
}

XMPPElementPtr XMPPElement::makeText(std::string name, std::string_view text) {
  auto e = make(std::move(name));
  e->setStringValue(text);
  return e;
}

XMPPElementPtr XMPPElement::parse(std::string_view xml, std::string* error) {
  if (xml.empty() || xml.size() > kMaxBytes) {
    if (error) *error = "empty or oversized XML";
    return nullptr;
  }
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) {
    if (error) {
      const xmlError* e = xmlGetLastError();
      *error = e && e->message ? e->message : "malformed XML";
      while (!error->empty() && error->back() == '\n') error->pop_back();
    }
    return nullptr;
  }
  XMPPElementPtr result;
  if (xmlNode* root = xmlDocGetRootElement(doc)) {
    result = convert(root, kMaxDepth);
    if (!result && error) *error = "XML nested deeper than " + std::to_string(kMaxDepth) + " elements";
  } else if (error) {
    *error = "no root element";
  }
  xmlFreeDoc(doc);
  return result;
}

std::string XMPPElement::xmlns() const { return attributeString("xmlns"); }

const std::string* XMPPElement::attribute(std::string_view name) const {
  for (const auto& [k, v] : attributes_) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::string XMPPElement::attributeString(std::string_view name) const {
  const std::string* v = attribute(name);
  return v ? *v : std::string();
}

void XMPPElement::setAttribute(std::string_view name, std::string_view value) {
  for (auto& [k, v] : attributes_) {
    if (k == name) {
      v = value;
      return;
    }
  }
  attributes_.emplace_back(std::string(name), std::string(value));
}

void XMPPElement::removeAttribute(std::string_view name) {
  std::erase_if(attributes_, [&](const Attribute& a) { return a.first == name; });
}

XMPPElementPtr XMPPElement::addChild(XMPPElementPtr child) {
  if (child) children_.push_back(child);
  return child;
}

XMPPElementPtr XMPPElement::addChild(std::string name, std::string_view xmlns) {
  return addChild(make(std::move(name), xmlns));
}

XMPPElementPtr XMPPElement::addTextChild(std::string name, std::string_view text) {
  return addChild(makeText(std::move(name), text));
}

void XMPPElement::removeChildren(std::string_view name) {
  std::erase_if(children_, [&](const XMPPElementPtr& c) { return c->name() == name; });
}

XMPPElementPtr XMPPElement::elementForName(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->name() == name) return c;
  }
  return nullptr;
}

XMPPElementPtr XMPPElement::elementForName(std::string_view name, std::string_view xmlns) const {
  const std::string* own = attribute("xmlns");
  for (const auto& c : children_) {
    if (c->name() != name) continue;
    const std::string* ns = c->attribute("xmlns");
    if (ns ? *ns == xmlns : (own && *own == xmlns)) return c;
  }
  return nullptr;
}

std::vector<XMPPElementPtr> XMPPElement::elementsForName(std::string_view name) const {
  std::vector<XMPPElementPtr> out;
  for (const auto& c : children_) {
    if (c->name() == name) out.push_back(c);
  }
  return out;
}

std::string XMPPElement::stringValue() const {
  // Own text, then each child's, depth-first: a stack of elements still to
  // visit, the next one on top.
  std::string out;
  std::vector<const XMPPElement*> pending{this};
  while (!pending.empty()) {
    const XMPPElement* e = pending.back();
    pending.pop_back();
    out += e->text_;
    for (auto c = e->children_.rbegin(); c != e->children_.rend(); ++c) pending.push_back(c->get());
  }
  return out;
}

void XMPPElement::setStringValue(std::string_view text) { text_ = text; }

std::optional<std::string> XMPPElement::childText(std::string_view name) const {
  XMPPElementPtr c = elementForName(name);
  if (!c) return std::nullopt;
  return c->stringValue();
}

std::string XMPPElement::XMLString() const {
  // Depth-first with an explicit stack of open elements.
  struct Open {
    const XMPPElement* element;
    size_t nextChild;
  };
  std::string out;
  std::vector<Open> stack;
  // The stream carries this as it is: a byte that is not UTF-8 or a control
  // character would make the server close it, so the escape replaces or
  // drops them.
  auto open = [&](const XMPPElement& e) {
    out += '<';
    out += e.name_;
    for (const auto& [k, v] : e.attributes_) {
      out += ' ';
      out += k;
      out += "=\"";
      platform::xml::appendEscaped(out, v, platform::xml::Escape::AttributeAndApostrophe);
      out += '"';
    }
    if (e.children_.empty() && e.text_.empty()) {
      out += "/>";
      return;
    }
    out += '>';
    platform::xml::appendEscaped(out, e.text_, platform::xml::Escape::Text);
    stack.push_back({&e, 0});
  };
  open(*this);
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.nextChild < top.element->children_.size()) {
      open(*top.element->children_[top.nextChild++]);  // may move `top`; not used again in this round
      continue;
    }
    out += "</";
    out += top.element->name_;
    out += '>';
    stack.pop_back();
  }
  return out;
}

XMPPElementPtr XMPPElement::copy() const {
  auto shallow = [](const XMPPElement& from) {
    auto e = make(from.name_);
    e->attributes_ = from.attributes_;
    e->text_ = from.text_;
    return e;
  };
  XMPPElementPtr root = shallow(*this);
  std::vector<std::pair<const XMPPElement*, XMPPElement*>> pending{{this, root.get()}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    for (const auto& c : from->children_) {
      to->children_.push_back(shallow(*c));
      pending.emplace_back(c.get(), to->children_.back().get());
    }
  }
  return root;
}

std::optional<XMPPJID> XMPPJID::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  XMPPJID jid;
  std::string_view rest = text;
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
    jid.resource = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    if (jid.resource.empty()) return std::nullopt;
  }
  if (size_t at = rest.find('@'); at != std::string_view::npos) {
    jid.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (jid.user.empty()) return std::nullopt;
  }
  jid.domain = rest;
  if (jid.domain.empty() || jid.domain.find('@') != std::string::npos) return std::nullopt;
  return jid;
}

std::string XMPPJID::bare() const { return user.empty() ? domain : user + "@" + domain; }

std::string XMPPJID::full() const { return resource.empty() ? bare() : bare() + "/" + resource; }
