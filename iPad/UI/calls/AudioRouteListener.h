// The call pages' audio-route listener: while a call is in call it watches
// the audio session's route changes and tells the page whether the
// loudspeaker is in use ("SpeakerAndMicrophone" or "Speaker", in any case).
//
// Threads: install and remove on the main thread. The device reports
// changes on its own thread; the listener reads the route name there and
// hands the page's call to the main thread, where the page is looked up
// through a weak reference (a page gone meanwhile is not called).
// Ownership: each page owns one; removing it (or destroying it) waits for
// a report running on the device's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::audio {
class AudioDevice;
}

class AudioRouteListener {
 public:
  // Called on the main thread with whether the loudspeaker is in use.
  using Notify = std::function<void(bool speaker)>;
  AudioRouteListener() = default;
  ~AudioRouteListener() { remove(); }
  AudioRouteListener(const AudioRouteListener&) = delete;
  AudioRouteListener& operator=(const AudioRouteListener&) = delete;

  // Starts watching the process's audio device (again: the old watch goes).
  // `alive` guards the page: `notify` runs only while it can be locked.
  void install(std::weak_ptr<void> alive, Notify notify);
  void remove();
  bool isInstalled() const { return token_ != 0; }

  // Whether the route `name` is the loudspeaker's.
  static bool isSpeakerRoute(const std::string& name);

 private:
  std::shared_ptr<platform::audio::AudioDevice> device_;
  uint64_t token_ = 0;
};
