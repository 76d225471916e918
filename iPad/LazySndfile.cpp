// The libsndfile functions the program calls (sound files), loaded on first
// use instead of at process start: libsndfile and the codec libraries it
// pulls in (FLAC, Vorbis, MP3) are not needed to register. Linked into the
// application only, as LazyAvLibraries.cpp. Without the library a file
// does not open and sf_strerror says why.
//
// Threads: any.
#include <sndfile.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kSndfile = "libsndfile.so.1";
}  // namespace

LAZY_FUNCTION(kSndfile, 0, SNDFILE*, sf_open, (const char* path, int mode, SF_INFO* sfinfo), (path, mode, sfinfo))
LAZY_FUNCTION(kSndfile, SF_ERR_UNSUPPORTED_ENCODING, int, sf_close, (SNDFILE * sndfile), (sndfile))
LAZY_FUNCTION(kSndfile, 0, sf_count_t, sf_readf_short, (SNDFILE * sndfile, short* ptr, sf_count_t frames),
              (sndfile, ptr, frames))
LAZY_FUNCTION(kSndfile, -1, sf_count_t, sf_seek, (SNDFILE * sndfile, sf_count_t frames, int whence),
              (sndfile, frames, whence))

extern "C" const char* sf_strerror(SNDFILE* sndfile) {
  static const auto real = reinterpret_cast<decltype(&::sf_strerror)>(lazy::symbol(kSndfile, "sf_strerror"));
  return real ? real(sndfile) : "libsndfile.so.1 cannot be loaded";
}
