/*
 * Keeps borrowed pointers to audio units in one locked list and stops or restarts them as a group.
 * A pause or resume runs the installed handler if there is one and walks the list only without it.
 * The walk holds the list lock, so its callback must not add, remove or count units.
 */
#include "stack/media/AudioUnits.h"

#include <algorithm>

#include "platform/audio/AudioDevice.h"

namespace media::audio_units {

namespace {
std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::vector<AudioUnit*>& list() {
  static std::vector<AudioUnit*> l;
  return l;
}
std::mutex gHandlersMutex;
std::function<void()> gPause, gResume;
}  // namespace

void add(AudioUnit* unit) {
  std::lock_guard<std::mutex> lock(mutex());
  list().push_back(unit);
}

void remove(AudioUnit* unit) {
  std::lock_guard<std::mutex> lock(mutex());
  auto& l = list();
  l.erase(std::remove(l.begin(), l.end(), unit), l.end());
}

void forEach(const std::function<void(AudioUnit&)>& f) {
  std::lock_guard<std::mutex> lock(mutex());
  for (AudioUnit* u : list()) f(*u);
}

size_t count() {
  std::lock_guard<std::mutex> lock(mutex());
  return list().size();
}

void setPauseHandlers(std::function<void()> pause, std::function<void()> resume) {
  std::lock_guard<std::mutex> lock(gHandlersMutex);
  gPause = std::move(pause);
  gResume = std::move(resume);
}

void pauseAll() {
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> lock(gHandlersMutex);
    // Copied so that the handler runs after the lock is released and may itself call
    // setPauseHandlers.
    f = gPause;
  }
  if (f) {
    f();
    return;
  }
  forEach([](AudioUnit& u) { u.stopUnit(); });
}

void resumeAll() {
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> lock(gHandlersMutex);
    f = gResume;
  }
  if (f) {
    f();
    return;
  }
  forEach([](AudioUnit& u) {
    // A pause leaves started set, so units that no session wanted running stay stopped here.
    if (u.started) u.startUnit();
  });
}

void setSpeaker(bool on) {
  using platform::audio::OutputOverride;
  platform::audio::AudioDevice::shared()->overrideOutputAudioPort(on ? OutputOverride::Speaker : OutputOverride::None);
}

}  // namespace media::audio_units
