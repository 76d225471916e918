// Arbitrary datagrams read as the answer to a STUN binding request. The
// transaction id the reader expects is taken from the input itself, so the
// attribute walk is reached rather than refused at the header.
#include <cstddef>
#include <cstdint>

#include "stack/binding/Stun.h"
#include "stack/sip/StackLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  uint8_t transactionId[12] = {0};
  for (size_t i = 0; i < 12 && 8 + i < size; ++i) transactionId[i] = data[8 + i];
  if (auto mapped = binding::stunParseBindingResponse(data, size, transactionId)) {
    if (mapped->first.empty()) __builtin_trap();  // an address is always named
  }
  return 0;
}
