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

}  // namespace media
