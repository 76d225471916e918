/*
 * Hands a call its capture and playback ends, from the installed provider or else from the audio
 * device, and scales played frames by one process-wide volume. An open error is logged, not
 * returned to the caller.
 */
#include "stack/media/CallAudio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/Log.h"
#include "platform/audio/AudioDevice.h"

namespace media {
namespace {
std::mutex gMutex;
CallAudioProvider gProvider;
std::atomic<double> gVolume{1.0};
}  // namespace

void setCallPlaybackVolume(double volume) { gVolume.store(std::clamp(volume, 0.0, 1.0)); }

double callPlaybackVolume() { return gVolume.load(); }

void applyCallPlaybackVolume(int16_t* pcm, size_t samples) {
  double volume = gVolume.load();
  if (volume >= 1.0) return;
  // Rounds halves away from zero: at volume 0.5 a sample of -3 gives -1.5 and becomes -2. A volume
  // below 1 keeps the result within 16 bits.
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(std::lround(pcm[i] * volume));
}

void setCallAudioProvider(CallAudioProvider provider) {
  std::lock_guard<std::mutex> lock(gMutex);
  gProvider = std::move(provider);
}

CallAudioEnds openCallAudio(int sampleRate) {
  CallAudioProvider provider;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    provider = gProvider;
  }
  if (provider) return provider(sampleRate);
  // The process's audio device: a real one has a microphone and a
  // loudspeaker, the silent default has neither.
  auto device = platform::audio::AudioDevice::shared();
  CallAudioEnds ends;
  std::string error;
  ends.capture = device->openCapture(sampleRate, &error);
  if (!error.empty()) platform::log::line("audio: no microphone for the call: " + error);
  // Without this a microphone error could be logged again as a loudspeaker error.
  error.clear();
  ends.playback = device->openPlayback(sampleRate, &error);
  if (!error.empty()) platform::log::line("audio: no loudspeaker for the call: " + error);
  return ends;
}

}  // namespace media
