// Fuzz target: any bytes go the whole way a remote XML body goes — parse,
// look up, write for the log (bounded excerpt), free — without harm; what the
// tree writes parses back to a tree that writes the same text; a refused
// input leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/services/impl/NgnXMLDocument.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    platform::log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  auto doc = NgnXMLDocument::initWithData(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc.error().empty() && (doc.rootElement() || !doc.subElements().empty())) std::abort();
  if (const auto& root = doc.rootElement()) {
    // The lookups the presence and PIDF readers make.
    for (const auto& child : root->childElements()) {
      (void)child->getAttribute("uid");
      (void)child->getChildElement("status/basic");
    }
    (void)root->getChildElement("a/a/a/a");
  }
  std::string written = doc.asString();
  platform::log::line(platform::log::excerpt(written));
  if (written.empty()) return 0;
  std::string again = NgnXMLDocument::initWithXML(written).asString();
  if (again != written) std::abort();
  return 0;
}
