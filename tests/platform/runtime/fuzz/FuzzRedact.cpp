// Log text may hold anything a peer sent: redaction must never crash, keep
// the lines as they were counted, and leave nothing more to mask when run
// again on its own output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string once = platform::log::redactSecrets(text);
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  if (lines(once) != lines(text)) {
    std::fprintf(stderr, "line count changed\n");
    std::abort();
  }
  if (platform::log::redactSecrets(once) != once) {
    std::fprintf(stderr, "a second pass changed:\n%s\n", once.c_str());
    std::abort();
  }
  return 0;
}
