// A voice note's length read from its WAV header (a file from a peer): any
// bytes give a finite, non-negative number of seconds that the file's own
// bytes can hold (at least one byte a second), so a header that claims more
// cannot make a duration the bubble's whole seconds overflow.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "iPad/UI/chat/WavDuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("wav", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const double seconds = chat::wavSeconds("/proc/self/fd/" + std::to_string(fd));
  if (!std::isfinite(seconds) || seconds < 0 || seconds > static_cast<double>(size)) std::abort();
  return 0;
}
