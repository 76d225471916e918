// XMPP stanzas as small element trees: a name, attributes in the order they
// were set (the namespace is the "xmlns" attribute), child elements and text.
// Stanzas travel as notification objects, so an element is a platform::Object.
// Stanzas come from the network: no walk over the tree (writing, copying,
// text, freeing) recurses once per level, and parsing refuses input nested
// deeper than kMaxDepth.
//
// Threads: an element is a plain value; one thread at a time may change it,
// any number may read it. Elements handed to notifications are not changed
// afterwards.
// Ownership: shared (XMPPElementPtr); lives while the stream, a notification
// or a caller holds it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Object.h"

class XMPPElement;
using XMPPElementPtr = std::shared_ptr<XMPPElement>;

class XMPPElement : public platform::Object {
 public:
  using Attribute = std::pair<std::string, std::string>;
  static constexpr int kMaxDepth = 256;
  static constexpr size_t kMaxBytes = 16 * 1024 * 1024;

  explicit XMPPElement(std::string name, std::string_view xmlns = {});
  // A copy shares the children (see `copy` for a deep one).
  XMPPElement(const XMPPElement&) = default;
  XMPPElement& operator=(const XMPPElement&) = default;
  // Frees the subtree level by level, without recursion.
  ~XMPPElement() override;
  static XMPPElementPtr make(std::string name, std::string_view xmlns = {});
  // An element with one text child ("<name>text</name>").
  static XMPPElementPtr makeText(std::string name, std::string_view text);
  // Parses one XML element (with libxml2). Returns null and sets `error` for
  // malformed, oversized (kMaxBytes) or too deeply nested input; never throws.
  static XMPPElementPtr parse(std::string_view xml, std::string* error = nullptr);

  const std::string& name() const { return name_; }
  // The "xmlns" attribute, or the empty string.
  std::string xmlns() const;

  const std::vector<Attribute>& attributes() const { return attributes_; }
  // Null when absent.
  const std::string* attribute(std::string_view name) const;
  // The attribute's value, or the empty string when absent.
  std::string attributeString(std::string_view name) const;
  bool hasAttribute(std::string_view name) const { return attribute(name) != nullptr; }
  // Replaces the value in place, or appends the attribute.
  void setAttribute(std::string_view name, std::string_view value);
  void removeAttribute(std::string_view name);

  const std::vector<XMPPElementPtr>& children() const { return children_; }
  // Appends and returns the child.
  XMPPElementPtr addChild(XMPPElementPtr child);
  XMPPElementPtr addChild(std::string name, std::string_view xmlns = {});
  XMPPElementPtr addTextChild(std::string name, std::string_view text);
  void removeChildren(std::string_view name);
  // First child with the name, in any namespace; null when none.
  XMPPElementPtr elementForName(std::string_view name) const;
  // First child with the name in the namespace: its own "xmlns", or, when it
  // declares none, this element's.
  XMPPElementPtr elementForName(std::string_view name, std::string_view xmlns) const;
  std::vector<XMPPElementPtr> elementsForName(std::string_view name) const;

  // Text content: this element's text followed by its children's.
  std::string stringValue() const;
  // Replaces this element's own text (children stay).
  void setStringValue(std::string_view text);
  // The named child's text content, or nullopt when the child is missing.
  std::optional<std::string> childText(std::string_view name) const;

  std::string XMLString() const;
  XMPPElementPtr copy() const;

 private:
  std::string name_;
  std::vector<Attribute> attributes_;
  std::vector<XMPPElementPtr> children_;
  std::string text_;
};

// An XMPP address "user@domain/resource". No stringprep: the system's own
// addresses are plain ASCII ids.
struct XMPPJID {
  std::string user;
  std::string domain;
  std::string resource;

  // Nullopt for text that is no address (empty, no domain, empty user
  // before "@", empty resource after "/").
  static std::optional<XMPPJID> parse(std::string_view text);
  std::string bare() const;
  std::string full() const;
  bool operator==(const XMPPJID&) const = default;
};
