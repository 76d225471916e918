// Run-time media switches: the denoiser and audio jitter-buffer choices, the
// codec table whose identifiers are the codec bits of the settings, the codec
// selection and priority operations, the stack's media initialisation, and
// the pause and resume of the stack's audio units.
//
// Threads: the switches are atomics and the codec table is locked, so every
// function may be called from any thread; callers set them before creating
// calls, whose sessions read the registries when they are created.
// Ownership: no instances; the switches and the codec table are process-wide
// and live until exit; CodecTableEntry is a value pointing at a static plug-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stack/media/Codec.h"
#include "stack/media/video/VideoCodec.h"

namespace media {

// Denoiser switch: 0 none, 1 Speex (default).
int tdav_denoiser_switch();
// Jitter-buffer switch: 0 none, 1 Speakup, 8 NetEQ (default).
int tdav_jitterbuffer_switch();
void tdav_set_denoiser(int value);
void tdav_set_jitterbuffer(int value);

struct CodecTableEntry {
  int64_t id;  // codec bit of the settings
  const CodecPlugin* plugin;
  // The video codec behind a video entry (VP8, the two H.264 variants); it
  // joins and leaves the video codec registry with the entry.
  const VideoCodecPlugin* video = nullptr;
};

// The 19 entries in their current order (priority moves swap entries).
std::vector<CodecTableEntry> tdav_codec_table();
// True when `id` is one of the table's identifiers (both H.264 ones only
// while their plug-ins are the stack's own H.264 plug-ins).
bool tdav_codec_is_supported(int64_t id);
// Registers exactly the codecs of `mask`, in table order, priorities 0, 1, ...
void tdav_set_codecs(int64_t mask);
// Moves a codec to a table position and, when registered, to that priority.
// 0; -1 negative priority; -2 unknown identifier.
int tdav_codec_set_priority(int64_t id, int priority);

// The stack's media initialisation: the audio session (category
// play-and-record with mixing, ducking and Bluetooth input), the codec,
// denoiser, resampler and jitter-buffer plug-ins, and the audio-unit pause
// handlers. Returns 0 or the audio-session error (-1 .. -4).
int tdav_init();

// Pause and resume of every audio unit of the stack.
void tdav_audiounit_pauseAudioUnit();
void tdav_audiounit_resumeAudioUnit();
bool tdav_audiounit_paused();
// The platform's interruption notice (begin true, end false).
void tdav_audio_interruption(bool begin);

// The platform's unspecified-error status of an audio-unit start ('what').
inline constexpr int kAudioUnitUnspecifiedError = 0x77686174;
// How long a resume waits before its second start (1 s; tests shorten it).
void tdav_audiounit_set_retry_delay_ms(int ms);

}  // namespace media
