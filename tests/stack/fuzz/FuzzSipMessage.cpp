// Parses arbitrary bytes as a SIP message and, when they parse, reads every
// accessor and serialises the message again.
#include <cstddef>
#include <cstdint>

#include "stack/sip/SipMessage.h"
#include "stack/sip/SipUri.h"
#include "stack/sip/StackLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  auto message = stack::SipMessage::parse(reinterpret_cast<const char*>(data), size);
  if (!message) return 0;
  for (const char* name : {"Via", "v", "From", "To", "Call-ID", "CSeq", "Contact", "X-Web", "Content-Type",
                           "WWW-Authenticate", "k"}) {
    (void)message->headerValues(name);
  }
  (void)message->headerParamValue("Via", "branch");
  (void)message->headerParamValue("Contact", "expires");
  (void)message->body();
  (void)message->hasSdp();
  (void)message->requestUri();
  if (auto from = message->headerValue("From")) (void)stack::SipUri(*from).isValid();
  std::string text;
  if (message->toString(text)) (void)stack::SipMessage::parse(text.data(), text.size());
  return 0;
}
