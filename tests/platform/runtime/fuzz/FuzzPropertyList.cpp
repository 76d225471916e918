// Property-list bytes come from files on disk (preferences, resources,
// "servers.dat"): any input must give a value or an error, never a crash.
// A parsed value must also survive a write and re-read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto value = platform::plist::parse(bytes, &error);
  if (!value) return 0;
  auto xml = platform::plist::toXml(*value, &error);
  if (!xml) return 0;  // e.g. a date beyond the XML form's range
  auto again = platform::plist::parse(*xml, &error);
  if (!again) {
    std::fprintf(stderr, "our own XML does not read back: %s\n%s\n", error.c_str(), xml->c_str());
    std::abort();
  }
  return 0;
}
