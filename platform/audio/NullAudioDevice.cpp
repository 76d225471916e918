/*
 * Accepts device requests without producing sound. Only openPlayer() can fail: it runs the file
 * through canOpenSoundFile() before handing out a SilentAudioPlayer. The device keeps no state, so
 * settings made on it are not reflected in its route or inputs, while each player guards its own
 * state with a mutex.
 */
#include "platform/audio/NullAudioDevice.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace platform::audio {

// `error` may be null and is left untouched on success.
bool canOpenSoundFile(const std::filesystem::path& file, std::string* error) {
  std::error_code ec;
  // Turns away folders as well as missing files, since opening a folder as a stream can succeed on
  // some systems.
  if (!std::filesystem::is_regular_file(file, ec)) {
    if (error) *error = "no such sound file: " + file.string();
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = std::string("cannot read ") + file.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The file is only checked; the player gets neither its path nor its content.
std::unique_ptr<AudioPlayer> NullAudioDevice::openPlayer(const std::filesystem::path& file, std::string* error) {
  if (!canOpenSoundFile(file, error)) return nullptr;
  return std::make_unique<SilentAudioPlayer>();
}

void NullAudioDevice::playSystemSound(uint32_t) {}
bool NullAudioDevice::setCategory(Category, unsigned) { return true; }
std::vector<PortDescription> NullAudioDevice::availableInputs() const { return {}; }
bool NullAudioDevice::setPreferredInput(const PortDescription&) { return true; }
bool NullAudioDevice::overrideOutputAudioPort(OutputOverride) { return true; }
bool NullAudioDevice::setDefaultToSpeaker(bool) { return true; }
AudioDevice::Route NullAudioDevice::currentRoute() const { return std::string("SpeakerAndMicrophone"); }

void SilentAudioPlayer::setNumberOfLoops(int loops) {
  std::lock_guard<std::mutex> guard(mutex_);
  loops_ = loops;
}

int SilentAudioPlayer::numberOfLoops() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return loops_;
}

// Stored as given, without a range check, as no length is known.
void SilentAudioPlayer::setCurrentTime(double seconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  time_ = seconds;
}

double SilentAudioPlayer::currentTime() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return time_;
}

// Position does not advance while playing, and isPlaying() stays true until stop(), whatever the
// loop count.
bool SilentAudioPlayer::play() {
  std::lock_guard<std::mutex> guard(mutex_);
  playing_ = true;
  return true;
}

void SilentAudioPlayer::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  playing_ = false;
}

bool SilentAudioPlayer::isPlaying() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return playing_;
}

}  // namespace platform::audio
