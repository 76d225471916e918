// A small XML tree parsed with libxml2's event (SAX) interface: the root
// element and any top-level elements after it. Parsing never loads external
// entities, never touches the network and never expands entities other than
// the five predefined ones, so remote bodies cannot read local files or blow
// up memory. A parse error keeps what was built until then, but input over
// the limits below (too large, nested too deeply) gives an empty document
// and an error: nothing half-built is kept.
//
// Threads: one thread at a time per document; different documents may be
// parsed on different threads at once.
// Ownership: value type (moved out of the parsers); its elements are shared and
// may outlive it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/services/impl/NgnXMLElement.h"

class NgnXMLDocument {
 public:
  // Remote bodies (presence, PIDF) are a few kilobytes; the depth bounds
  // every walk over the tree.
  static constexpr size_t kMaxBytes = 1024 * 1024;
  static constexpr int kMaxDepth = 256;

  NgnXMLDocument() = default;
  static NgnXMLDocument initWithXML(const std::string& text);
  static NgnXMLDocument initWithData(std::string_view bytes);

  // Null for an empty or unparsable text.
  const NgnXMLElement::Ptr& rootElement() const { return root_; }
  void setRootElement(NgnXMLElement::Ptr root) { root_ = std::move(root); }
  // Top-level elements that start after the root has been closed.
  const std::vector<NgnXMLElement::Ptr>& subElements() const { return subElements_; }
  void setSubElements(std::vector<NgnXMLElement::Ptr> s) { subElements_ = std::move(s); }

  // Why the input was refused as a whole; "" otherwise (also for input
  // that was merely malformed).
  const std::string& error() const { return error_; }

  // "" without a root; else the declaration, CR LF and the root's text,
  // then CR LF and each sub-element's text.
  std::string asString() const;

 private:
  struct Builder;
  NgnXMLElement::Ptr root_;
  std::vector<NgnXMLElement::Ptr> subElements_;
  std::string error_;
};
