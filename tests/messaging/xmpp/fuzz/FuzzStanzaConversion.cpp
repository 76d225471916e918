// Stanzas as the XMPP library reads them off the stream, turned into element
// trees: any text it accepts converts without harm, and the tree, written
// out, is XML that reads back to a tree written the same way (the values
// the library decoded are escaped again, nothing is lost or added). And the
// same bytes typed as a message's text and attribute still write out as XML
// (what is written goes on the stream as it is).
#include <strophe.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPStanzaConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static xmpp_ctx_t* ctx = [] {
    xmpp_initialize();
    return xmpp_ctx_new(nullptr, nullptr);
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    auto typed = XMPPElement::makeText("body", text);
    typed->setAttribute("name", text);
    if (!XMPPElement::parse(typed->XMLString())) __builtin_trap();
  }
  xmpp_stanza_t* stanza = xmpp_stanza_new_from_string(ctx, text.c_str());
  if (!stanza) return 0;
  XMPPElementPtr element = XMPPElementFromStanza(stanza);
  xmpp_stanza_release(stanza);
  if (!element) return 0;
  const std::string written = element->XMLString();
  XMPPElementPtr again = XMPPElement::parse(written);
  if (!again || again->XMLString() != written) {
    std::fprintf(stderr, "written: %s\nagain:   %s\n", written.c_str(),
                 again ? again->XMLString().c_str() : "(refused)");
    __builtin_trap();
  }
  return 0;
}
