/*
 * Copies a received stanza tree into a separate tree of elements, depth first. Each tag is
 * converted without its children, attached to its parent, and put on a stack of open elements; its
 * text gathers there and is set once its last child has been visited. The libstrophe stanza is not
 * changed.
 */
#include "messaging/xmpp/XMPPStanzaConversion.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// One libstrophe tag without its children: name and attributes.
XMPPElementPtr shallowConvert(xmpp_stanza_t* s) {
  const char* name = xmpp_stanza_get_name(s);
  auto element = XMPPElement::make(name ? name : "");
  int count = xmpp_stanza_get_attribute_count(s);
  if (count > 0) {
    // Names and values alternate, so three attributes need six slots; the call returns the slots
    // filled, which is why the loops step by two.
    std::vector<const char*> attrs(static_cast<size_t>(count) * 2);
    int n = xmpp_stanza_get_attributes(s, attrs.data(), count * 2);
    // "xmlns" first, as it is written on the wire.
    for (int i = 0; i + 1 < n; i += 2) {
      if (std::strcmp(attrs[i], "xmlns") == 0) element->setAttribute(attrs[i], attrs[i + 1]);
    }
    for (int i = 0; i + 1 < n; i += 2) {
      if (std::strcmp(attrs[i], "xmlns") != 0) element->setAttribute(attrs[i], attrs[i + 1]);
    }
  }
  return element;
}

}  // namespace

XMPPElementPtr XMPPElementFromStanza(xmpp_stanza_t* root) {
  struct Open {
    xmpp_stanza_t* next;  // next child to visit
    XMPPElementPtr element;
    std::string text;
  };
  XMPPElementPtr result = shallowConvert(root);
  std::vector<Open> stack;
  stack.push_back({xmpp_stanza_get_children(root), result, {}});
  while (!stack.empty()) {
    Open& top = stack.back();
    if (xmpp_stanza_t* c = top.next) {
      // Moving on before descending lets the parent resume at the next sibling, and it has to
      // precede the push below, which can reallocate the stack and invalidate `top`.
      top.next = xmpp_stanza_get_next(c);
      if (xmpp_stanza_is_text(c)) {
        if (const char* t = xmpp_stanza_get_text_ptr(c)) top.text += t;
      } else if (xmpp_stanza_is_tag(c)) {
        // The stack size is the depth of the open element, the root being 1. With a limit of 3, a
        // child found while three are open would be the fourth level, and the whole conversion is
        // dropped.
        if (static_cast<int>(stack.size()) >= XMPPElement::kMaxDepth) return nullptr;
        XMPPElementPtr child = shallowConvert(c);
        top.element->addChild(child);
        stack.push_back({xmpp_stanza_get_children(c), child, {}});  // `top` is not used again in this round
      }
      continue;
    }
    // Text on both sides of a child is joined: a, a child tag, then c gives "ac". An element
    // without text is left unset.
    if (!top.text.empty()) top.element->setStringValue(top.text);
    stack.pop_back();
  }
  return result;
}
