#include "stack/media/CallAudio.h"

#include <mutex>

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
  return provider ? provider(sampleRate) : CallAudioEnds{};
}

}  // namespace media
