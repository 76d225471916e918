// A sound file played into the shared audio device: WAV, m4a (AAC) and the
// other formats libavformat reads are decoded up front to 16-bit mono PCM
// and fed to the device's playback sink on the main run loop as time
// passes (so tests drive it with a virtual clock). Without a playback sink
// the player keeps time silently. When the end is reached the player stops
// and calls its finished handler.
//
// Threads: main thread only (the feeding timer runs on the main run loop).
// Ownership: the caller owns the player; destroying it stops playback and
// never calls the handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/audio/AudioDevice.h"

namespace platform::audio {

class SoundFilePlayer : public AudioPlayer {
 public:
  static constexpr int kSampleRate = 16000;
  // Called once per play-through that reaches the end (true) .
  using Finished = std::function<void(bool successfully)>;

  // Decodes `file`; null with `error` set when it is missing or holds no
  // audio that can be decoded.
  static std::unique_ptr<SoundFilePlayer> open(const std::filesystem::path& file, std::string* error,
                                               std::shared_ptr<AudioDevice> device = AudioDevice::shared());
  // Seconds of sound in `file`, 0 when it cannot be decoded.
  static double durationOfFile(const std::filesystem::path& file);
  ~SoundFilePlayer() override;

  double duration() const { return double(pcm_.size()) / kSampleRate; }
  const std::vector<int16_t>& samples() const { return pcm_; }
  void setFinishedHandler(Finished f) { finished_ = std::move(f); }

  void setNumberOfLoops(int loops) override { loops_ = loops; }
  int numberOfLoops() const override { return loops_; }
  void setCurrentTime(double seconds) override;
  double currentTime() const override { return double(position_) / kSampleRate; }
  bool play() override;
  void stop() override;
  bool isPlaying() const override { return playing_; }

 private:
  SoundFilePlayer(std::vector<int16_t> pcm, std::shared_ptr<AudioDevice> device);
  void feed();
  std::vector<int16_t> pcm_;
  std::shared_ptr<AudioDevice> device_;
  std::shared_ptr<PcmSink> sink_;
  std::shared_ptr<Timer> timer_;
  Finished finished_;
  size_t position_ = 0;
  int loops_ = 0, loopsLeft_ = 0;
  bool playing_ = false;
  TimePoint startedAt_{};
  size_t startedFrom_ = 0;
};

}  // namespace platform::audio
