/*
 * Registers the parser for X-Web header lines, with call_once making repeated or simultaneous
 * calls add it a single time.
 */
#include "stack-extensions/Extensions.h"

#include <mutex>

#include "stack-extensions/XWebHeader.h"
#include "stack/sip/HeaderRegistry.h"

void tsip_extensions_install() {
  static std::once_flag once;
  std::call_once(once, [] {
    stack::HeaderRegistry::instance().add("X-Web",
                                          [](std::string_view line) -> std::unique_ptr<stack::ExtensionHeader> {
                                            return tsip_header_X_Web_parse(line.data(), line.size());
                                          });
  });
}
