// The stack's audio units: the capture and playback clock of each running
// audio session, kept in one process-wide list so that they can be paused
// and resumed together (an interruption, or the consumer's "mute"), and
// switched to the loudspeaker together (the consumer's "speaker").
//
// Threads: the list locks; a unit's start and stop may be called from any
// thread.
// Ownership: a unit is owned by its audio session and registers itself while it
// runs; the list only borrows it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace media {

class AudioUnit {
 public:
  virtual ~AudioUnit() = default;
  // 0 on success, else a platform status.
  virtual int startUnit() = 0;
  virtual void stopUnit() = 0;
  virtual bool running() const = 0;
  // Set while the session wants the unit running (a pause keeps it set).
  std::atomic<bool> started{false};
  std::atomic<bool> muted{false};
};

namespace audio_units {
void add(AudioUnit* unit);
void remove(AudioUnit* unit);
// Runs `f` on every unit while holding the list lock.
void forEach(const std::function<void(AudioUnit&)>& f);
size_t count();
// Pause and resume of every unit, installed by the stack's initialisation;
// the audio consumer's "mute" parameter calls them.
void setPauseHandlers(std::function<void()> pause, std::function<void()> resume);
void pauseAll();
void resumeAll();
// The speaker switch: sends the units' output to the loudspeaker (or back to
// the route's own output) through the process's audio device; the audio
// consumer's "speaker" parameter calls it.
void setSpeaker(bool on);
}  // namespace audio_units

}  // namespace media
