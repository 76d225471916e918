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
#include <string_view>

#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPStanzaConversion.h"

namespace {

// Written text without the blank runs between tags, which a parse drops
// beside child elements (layout between them, not content).
std::string withoutBlankRuns(const std::string& xml) {
  std::string out;
  size_t at = 0;
  while (at < xml.size()) {
    const size_t close = xml.find('>', at);
    if (close == std::string::npos) break;
    out.append(xml, at, close + 1 - at);
    const size_t open = xml.find('<', close);
    if (open == std::string::npos) {
      at = close + 1;
      break;
    }
    std::string_view run(xml.data() + close + 1, open - close - 1);
    bool blank = true;
    for (size_t i = 0; i < run.size() && blank;) {
      if (run[i] == ' ' || run[i] == '\t' || run[i] == '\n') {
        ++i;
      } else if (run.compare(i, 5, "&#13;") == 0) {
        i += 5;
      } else {
        blank = false;
      }
    }
    if (!blank) out.append(run);
    at = open;
  }
  out.append(xml, at, std::string::npos);
  return out;
}

}  // namespace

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
  if (!again || withoutBlankRuns(again->XMLString()) != withoutBlankRuns(written)) {
    std::fprintf(stderr, "written: %s\nagain:   %s\n", written.c_str(),
                 again ? again->XMLString().c_str() : "(refused)");
    __builtin_trap();
  }
  return 0;
}
