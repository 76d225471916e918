#include "stack/sip/Osip.h"

#include <sys/time.h>

#include <cstdarg>
#include <ctime>

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

namespace stack {
namespace {

void quietTrace(const char*, int, osip_trace_level_t, const char*, va_list) {}

}  // namespace

bool setUpOsip() {
  // Runs once, thread-safely (initOsip()'s static), so the set-up never
  // happens again under a thread that is parsing. osip_init sets the parser
  // up only while its own count of instances is zero, and osip_release frees
  // it when that count drops back: one instance is kept for the whole process.
  static osip_t* keep = nullptr;
  if (osip_init(&keep) != 0) parser_init();
  // Without a trace function of ours, libosip2 prints its own errors.
  osip_trace_initialize_func(OSIP_FATAL, &quietTrace);
  for (int level = 0; level < END_TRACE_LEVEL; ++level) {
    osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
  }
  return true;
}

}  // namespace stack
