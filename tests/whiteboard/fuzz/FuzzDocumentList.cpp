// The document service's list reply: whatever the service sends, reading it
// gives records whose texts came from the reply, without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Log.h"
#include "whiteboard/DocumentService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    platform::log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (const auto& d : documentservice::readDocumentList(reply)) {
    // Every text is a string of the reply or a short scalar written out.
    for (const auto* text : {&d.name, &d.owner, &d.viewURL, &d.editURL})
      if (text->size() > reply.size() + 32) std::abort();
    (void)documentservice::iconFor(d.name);
    (void)documentservice::mimeTypeFor(d.name);
    (void)documentservice::sizeText(d.fileSize);
  }
  return 0;
}
