// Fuzz target: any bytes parse without harm, and what the tree writes parses
// back to a tree that writes the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/services/impl/NgnXMLDocument.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    platform::log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  auto doc = NgnXMLDocument::initWithData(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string written = doc.asString();
  if (written.empty()) return 0;
  std::string again = NgnXMLDocument::initWithXML(written).asString();
  if (again != written) std::abort();
  return 0;
}
