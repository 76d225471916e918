// Builds arbitrary bytes both ways a received message may take: where the
// direct build from the walk's cuts takes a text, osip_message_parse() must
// take it too and make the same message (serialised byte for byte, bodies
// alike). The text ends at an unreadable page, so a read past its end
// faults.
#include <cstddef>
#include <cstdint>

#include "stack/sip/StackLog.h"
#include "tests/stack/GuardedPages.h"
#include "tests/stack/OsipBuildCompare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stack::setDebugLevel(0);
  static stack::GuardedPages pages;
  if (size > stack::GuardedPages::kReadable) return 0;
  const std::string_view text = pages.place(std::string_view(reinterpret_cast<const char*>(data), size), 0);
  const stack::BuildComparison result = stack::compareBuilds(text);
  if (!result.difference.empty()) __builtin_trap();
  // Texts the walk refuses never reach the build: kept out of the corpus,
  // they would crowd out the shapes that do.
  return result.rulesMet ? 0 : -1;
}
