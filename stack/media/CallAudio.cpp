#include "stack/media/CallAudio.h"

#include <mutex>
#include <string>

#include "platform/Log.h"
#include "platform/audio/AudioDevice.h"

namespace media {
namespace {
std::mutex gMutex;
CallAudioProvider gProvider;
}  // namespace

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
  error.clear();
  ends.playback = device->openPlayback(sampleRate, &error);
  if (!error.empty()) platform::log::line("audio: no loudspeaker for the call: " + error);
  return ends;
}

}  // namespace media
