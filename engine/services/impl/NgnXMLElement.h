// One element of the small XML tree that chat and presence bodies are read
// and written with: name, text, attributes and ordered children. Trees from
// the network can be deep, so nothing here recurses once per level: writing,
// lookup and freeing walk the tree with a stack of their own.
//
// Threads: one thread at a time per tree. Ownership: a parent owns its
// children; `parent()` is a weak link back.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NgnXMLElement : public std::enable_shared_from_this<NgnXMLElement> {
 public:
  using Ptr = std::shared_ptr<NgnXMLElement>;

  static Ptr initWithName(const std::string& name, const std::string& value = {});
  NgnXMLElement() = default;
  // Frees the subtree level by level, without recursion.
  ~NgnXMLElement();
  NgnXMLElement(const NgnXMLElement&) = delete;
  NgnXMLElement& operator=(const NgnXMLElement&) = delete;

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // Concatenated character data, white space included.
  const std::string& value() const { return value_; }
  void setValue(std::string value) { value_ = std::move(value); }
  void appendValue(const std::string& text) { value_ += text; }
  const std::string& nameSpace() const { return nameSpace_; }
  void setNameSpace(std::string ns) { nameSpace_ = std::move(ns); }
  const std::string& qualifiedName() const { return qualifiedName_; }
  void setQualifiedName(std::string qn) { qualifiedName_ = std::move(qn); }
  const std::map<std::string, std::string>& attributes() const { return attributes_; }
  void setAttributes(std::map<std::string, std::string> a) { attributes_ = std::move(a); }
  void setAttribute(const std::string& name, const std::string& value) { attributes_[name] = value; }
  const std::vector<Ptr>& childElements() const { return children_; }
  // The element this one was added to, or null.
  Ptr parent() const { return parent_.lock(); }

  // Appends the child and makes this element its parent.
  void addChildElement(const Ptr& child);
  // The attribute's value (exact name), or nullopt.
  std::optional<std::string> getAttribute(const std::string& name) const;
  // The first child whose name equals `nameOrPath` ignoring case; a path
  // "a/b/c" descends through the first match at each level only. Null when
  // nothing matches or the text is empty.
  Ptr getChildElement(const std::string& nameOrPath) const;
  // The element as XML: attributes in name order, children before the
  // element's own text, "<name/>" when both are empty. Text and attribute
  // values are escaped, so the output parses back to the same tree (control
  // characters that XML 1.0 cannot carry are left out, and bytes that are
  // not UTF-8 become U+FFFD).
  std::string asString() const;

  // Escapes &, <, >, CR (and ", LF, TAB in attribute values) for XML output.
  static std::string escapeText(const std::string& text);
  static std::string escapeAttribute(const std::string& text);

 private:
  std::string name_, value_, nameSpace_, qualifiedName_;
  std::map<std::string, std::string> attributes_;
  std::vector<Ptr> children_;
  std::weak_ptr<NgnXMLElement> parent_;
};
