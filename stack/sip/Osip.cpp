#include "stack/sip/Osip.h"

#include <cstdarg>
#include <mutex>

#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

namespace stack {
namespace {

void quietTrace(const char*, int, osip_trace_level_t, const char*, va_list) {}

}  // namespace

void initOsip() {
  static std::once_flag once;
  std::call_once(once, [] {
    parser_init();
    // Without a trace function of ours, libosip2 prints its own errors.
    osip_trace_initialize_func(OSIP_FATAL, &quietTrace);
    for (int level = 0; level < END_TRACE_LEVEL; ++level) {
      osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
    }
  });
}

}  // namespace stack
