// An audio device for tests: silent like NullAudioDevice, but it writes every
// request into a journal of short lines ("play ringtone.mp3 loops=-1",
// "system 1201", "override speaker"), lets the test set the route, the
// inputs and whether overrides are refused, and injects route changes.
// Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "platform/audio/NullAudioDevice.h"

namespace platform::audio {

class RecordingAudioDevice : public NullAudioDevice {
 public:
  RecordingAudioDevice();

  std::unique_ptr<AudioPlayer> openPlayer(const std::filesystem::path& file, std::string* error) override;
  void playSystemSound(uint32_t soundId) override;
  bool setCategory(Category category, unsigned options) override;
  std::vector<PortDescription> availableInputs() const override;
  bool setPreferredInput(const PortDescription& port) override;
  bool overrideOutputAudioPort(OutputOverride port) override;
  bool setDefaultToSpeaker(bool enabled) override;
  Route currentRoute() const override;

  // The journal so far, oldest first, and a way to start afresh.
  std::vector<std::string> events() const;
  void clearEvents();

  void setRoute(Route route);
  void setAvailableInputs(std::vector<PortDescription> inputs);
  // While set, overrideOutputAudioPort and setDefaultToSpeaker fail.
  void setRefuseOverrides(bool refuse);
  // Makes `route` current and reports the change on this thread.
  void simulateRouteChange(Route route, RouteChangeReason reason);

  struct Journal;

 private:
  std::shared_ptr<Journal> journal_;
  mutable std::mutex mutex_;
  Route route_;
  std::vector<PortDescription> inputs_;
  bool refuseOverrides_ = false;
};

}  // namespace platform::audio
