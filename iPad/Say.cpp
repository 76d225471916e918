#include "iPad/Say.h"

#include <cstdarg>
#include <cstdio>

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  flockfile(stdout);  // one whole line, also from the signal thread
  std::fputs("iTulvex: ", stdout);
  std::vfprintf(stdout, format, args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  funlockfile(stdout);
  va_end(args);
}
