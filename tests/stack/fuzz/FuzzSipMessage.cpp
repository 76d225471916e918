// Parses arbitrary bytes as a SIP message and, when they parse, reads every
// accessor and serialises the message again: what libosip2 read must meet
// the raw-text rules as written again (so it read no line, URI or header
// the rules did not look at). When they do not parse, the answer written
// from the raw text must still be one well-formed header block. The rules
// decide alike from both entry points and wherever the text lies.
#include <cstddef>
#include <cstdint>

#include "stack/sip/BadRequestReply.h"
#include "stack/sip/Message.h"
#include "stack/sip/SipMessageRules.h"
#include "stack/sip/Uri.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/GuardedPages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    stack::ParseError why;
    const bool met = stack::meetsMessageRules(input, &why);
    const std::optional<stack::ParseError> full = stack::checkMessageText(input);
    if (met != !full || (full && (why.status != full->status || why.reason != full->reason))) __builtin_trap();
    // The same before an unreadable page (a read past the end faults) and
    // with line ends after it (which must not be taken for the text's).
    static stack::GuardedPages pages;
    for (size_t gap : {size_t{0}, size_t{64}}) {
      if (input.size() + gap > stack::GuardedPages::kReadable) break;
      stack::ParseError there;
      if (stack::meetsMessageRules(pages.place(input, gap), &there) != met ||
          (!met && (there.status != why.status || there.reason != why.reason))) {
        __builtin_trap();
      }
    }
  }
  stack::ParseError error;
  auto message = stack::Message::parse(input.data(), input.size(), &error);
  if (!message) {
    std::string why;
    if (auto reply = stack::badRequestReply(input, error, "t1", &why)) {
      stack::RawMessage raw = stack::splitRawMessage(reply->text);
      if (!raw.badLines.empty() || !raw.hasEmptyLine || raw.bodyOffset != reply->text.size() ||
          raw.startLine.rfind("SIP/2.0 ", 0) != 0) {
        __builtin_trap();  // a value broke out of its header line
      }
    }
    return 0;
  }
  for (const char* name :
       {"Via", "v", "From", "To", "Call-ID", "CSeq", "Contact", "X-Web", "Content-Type", "WWW-Authenticate", "k"}) {
    (void)message->headerValues(name);
  }
  (void)message->headerParamValue("Via", "branch");
  (void)message->headerParamValue("Contact", "expires");
  (void)message->body();
  (void)message->hasSdp();
  (void)message->requestUri();
  if (auto from = message->headerValue("From")) (void)stack::Uri(*from).isValid();
  std::string text;
  if (message->toString(text)) {
    if (stack::checkMessageText(text)) __builtin_trap();  // the rules and libosip2 read different messages
    (void)stack::Message::parse(text.data(), text.size());
  }
  return 0;
}
