// Real sound through ALSA: sound files decoded with libsndfile (WAV, MP3,
// Ogg...), keypad and message tones synthesised, and a call's microphone and
// loudspeaker. Built only where the ALSA
// and libsndfile headers exist (ITULVEX_HAVE_ALSA). The session calls
// (category, overrides, inputs) are accepted and change nothing: a desktop
// has one output, reported as the route "Speaker".
//
// Threads: any. Each playing player has a thread of its own; system sounds
// play one after another on a queue of the device.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/AudioDevice.h"

namespace platform::audio {

class AlsaAudioDevice : public AudioDevice {
 public:
  // A device on the ALSA PCM `pcmName` ("default", "null", "hw:0"...), or
  // null with `error` set when it cannot be opened.
  static std::shared_ptr<AlsaAudioDevice> open(const std::string& pcmName, std::string* error);
  ~AlsaAudioDevice() override;

  std::unique_ptr<AudioPlayer> openPlayer(const std::filesystem::path& file, std::string* error) override;
  void playSystemSound(uint32_t soundId) override;
  bool setCategory(Category category, unsigned options) override;
  std::vector<PortDescription> availableInputs() const override;
  bool setPreferredInput(const PortDescription& port) override;
  bool overrideOutputAudioPort(OutputOverride port) override;
  bool setDefaultToSpeaker(bool enabled) override;
  Route currentRoute() const override;
  // The PCM's capture and playback sides for a call; neither ever blocks the
  // media clock: a read takes what has arrived (silence for the rest), a
  // write that finds the device full drops the frame.
  std::shared_ptr<PcmSource> openCapture(int sampleRate, std::string* error) override;
  std::shared_ptr<PcmSink> openPlayback(int sampleRate, std::string* error) override;

  struct Impl;

 private:
  explicit AlsaAudioDevice(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
