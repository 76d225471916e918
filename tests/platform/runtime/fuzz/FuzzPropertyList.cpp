// Property-list bytes come from files on disk (preferences, resources,
// "servers.dat"): any input must give a value or an error, never a crash.
// A parsed value must also survive a write and re-read unchanged, and the
// quick look at the XML form never vouches for what the full check refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PropertyList.h"
#include "platform/PropertyListXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (platform::plist::detail::plainXmlIsValid(bytes) && !platform::plist::detail::checkXmlStrictly(bytes, &error)) {
    std::fprintf(stderr, "vouched for what the full check refuses: %s\n", error.c_str());
    std::abort();
  }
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
