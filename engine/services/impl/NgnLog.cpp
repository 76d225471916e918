/*
 * Packs printf-style variadic arguments into the va_list that the platform's error writer takes.
 */
#include "engine/services/impl/NgnLog.h"

#include <cstdarg>

void ngnLogError(const char* function, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ::platform::log::verrorf(function, file, line, format, args);
  va_end(args);
}
