// A silent audio device: accepts every request and plays nothing. The
// default output where no sound card is used (servers, CI). Players open only
// existing, readable files, so a missing sound resource still fails as it
// would on a real device.
#pragma once

#include "platform/audio/AudioDevice.h"

namespace platform::audio {

class NullAudioDevice : public AudioDevice {
 public:
  std::unique_ptr<AudioPlayer> openPlayer(const std::filesystem::path& file, std::string* error) override;
  void playSystemSound(uint32_t soundId) override;
  bool setCategory(Category category, unsigned options) override;
  std::vector<PortDescription> availableInputs() const override;
  bool setPreferredInput(const PortDescription& port) override;
  bool overrideOutputAudioPort(OutputOverride port) override;
  bool setDefaultToSpeaker(bool enabled) override;
  // "SpeakerAndMicrophone": a tablet's built-in output.
  Route currentRoute() const override;
};

// A player that keeps the state a real one would (loops, position, playing)
// without producing sound. Thread-safe.
class SilentAudioPlayer : public AudioPlayer {
 public:
  void setNumberOfLoops(int loops) override;
  int numberOfLoops() const override;
  void setCurrentTime(double seconds) override;
  double currentTime() const override;
  bool play() override;
  void stop() override;
  bool isPlaying() const override;

 private:
  mutable std::mutex mutex_;
  int loops_ = 0;
  double time_ = 0;
  bool playing_ = false;
};

// Checks that the file can be opened for reading; sets `error` when not.
bool canOpenSoundFile(const std::filesystem::path& file, std::string* error);

}  // namespace platform::audio
