// Where a call's sound comes from and goes to: the capture source (the
// microphone) and the playback sink (the loudspeaker) of the platform's
// audio layer, asked for once per call when its media starts. Without a
// provider they come from the process's audio device (ALSA's microphone and
// loudspeaker in a window run); the silent default device gives none, so a
// call captures silence and plays nothing, as on a machine without a sound
// card. Tests install a tone source and a recorder.
//
// Threads: the provider is installed from any thread and called on the
// signalling thread when a call's media starts.
// Ownership: the provider is process-wide, installed until replaced; the ends
// it gives (CallAudioEnds) are shared with the call's audio session for the
// call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/PcmStream.h"

namespace media {

struct CallAudioEnds {
  std::shared_ptr<platform::audio::PcmSource> capture;  // null: silence
  std::shared_ptr<platform::audio::PcmSink> playback;   // null: discarded
};

// Gets the negotiated codec's sample rate; returns the ends for that rate.
using CallAudioProvider = std::function<CallAudioEnds(int sampleRate)>;

// Replaces the process-wide provider (null: silence in, nothing out).
void setCallAudioProvider(CallAudioProvider provider);
CallAudioEnds openCallAudio(int sampleRate);

// How loud every call plays, from 0 (silent) to 1 (as received, the start):
// the call page's volume. Set from any thread; the media threads read it
// for each frame they play.
void setCallPlaybackVolume(double volume);
double callPlaybackVolume();
// Scales a frame about to be played to the call volume, in place.
void applyCallPlaybackVolume(int16_t* pcm, size_t samples);

}  // namespace media
