// The ALSA functions the audio layer calls (sounds and a call's microphone
// and loudspeaker on a real device),
// loaded on first use instead of at process start: libasound is not needed
// to register. Linked into the application only, as LazyAvLibraries.cpp.
// Without the library a device does not open (-ENOSYS) and snd_strerror
// says why.
//
// Threads: any.
#include <alsa/asoundlib.h>

#include <cerrno>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kAsound = "libasound.so.2";
}  // namespace

#define LAZY_ALSA(ret, name, params, args) LAZY_FUNCTION(kAsound, -ENOSYS, ret, name, params, args)

LAZY_ALSA(int, snd_pcm_open, (snd_pcm_t * *pcm, const char* name, snd_pcm_stream_t stream, int mode),
          (pcm, name, stream, mode))
LAZY_ALSA(int, snd_pcm_close, (snd_pcm_t * pcm), (pcm))
LAZY_ALSA(int, snd_pcm_drop, (snd_pcm_t * pcm), (pcm))
LAZY_ALSA(int, snd_pcm_drain, (snd_pcm_t * pcm), (pcm))
LAZY_ALSA(snd_pcm_sframes_t, snd_pcm_writei, (snd_pcm_t * pcm, const void* buffer, snd_pcm_uframes_t size),
          (pcm, buffer, size))
LAZY_ALSA(int, snd_pcm_recover, (snd_pcm_t * pcm, int err, int silent), (pcm, err, silent))
LAZY_ALSA(snd_pcm_sframes_t, snd_pcm_readi, (snd_pcm_t * pcm, void* buffer, snd_pcm_uframes_t size),
          (pcm, buffer, size))
LAZY_ALSA(int, snd_pcm_start, (snd_pcm_t * pcm), (pcm))
LAZY_FUNCTION(kAsound, SND_PCM_STATE_DISCONNECTED, snd_pcm_state_t, snd_pcm_state, (snd_pcm_t * pcm), (pcm))
LAZY_ALSA(int, snd_pcm_set_params,
          (snd_pcm_t * pcm, snd_pcm_format_t format, snd_pcm_access_t access, unsigned int channels, unsigned int rate,
           int soft_resample, unsigned int latency),
          (pcm, format, access, channels, rate, soft_resample, latency))

extern "C" int snd_lib_error_set_handler(snd_lib_error_handler_t handler) {
  static const auto real =
      reinterpret_cast<decltype(&::snd_lib_error_set_handler)>(lazy::symbol(kAsound, "snd_lib_error_set_handler"));
  return real ? real(handler) : -ENOSYS;
}

extern "C" const char* snd_strerror(int errnum) {
  static const auto real = reinterpret_cast<decltype(&::snd_strerror)>(lazy::symbol(kAsound, "snd_strerror"));
  return real ? real(errnum) : "libasound.so.2 cannot be loaded";
}
