// Arbitrary datagrams through the BBQComp receive path: recognition,
// bounded inflation and, when that succeeds, the message parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stack-extensions/BBQCompHook.h"
#include "stack-extensions/Extensions.h"
#include "stack/sip/Message.h"
#include "stack/sip/StackLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  tsip_extensions_install();
  static BBQCompHook hook;
  std::string decoded;
  std::string_view wire(reinterpret_cast<const char*>(data), size);
  if (hook.onDatagram(wire, decoded) == stack::TransportHook::Verdict::kDecoded) {
    (void)stack::Message::parse(decoded.data(), decoded.size());
  }
  return 0;
}
