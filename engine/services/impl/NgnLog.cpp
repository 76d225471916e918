#include "engine/services/impl/NgnLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Log.h"

void ngnLogError(const char* function, const char* file, int line, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ::platform::log::stackError(function, file, line, text);
}
