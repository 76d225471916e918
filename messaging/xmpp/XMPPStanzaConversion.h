// libstrophe's received stanzas as XMPPElement trees. libstrophe builds a
// stanza of any depth; the conversion walks it with an explicit stack and
// refuses one nested deeper than XMPPElement::kMaxDepth.
//
// Threads: any thread; the stanza is only read.
#pragma once

#include <strophe.h>

#include "messaging/xmpp/XMPPElement.h"

// The element tree of `stanza` ("xmlns" first among the attributes, text
// nodes joined into the element's text); null when it is nested too deeply.
XMPPElementPtr XMPPElementFromStanza(xmpp_stanza_t* stanza);
