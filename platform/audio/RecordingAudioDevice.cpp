/*
 * Writes audio requests as lines of text into one journal shared by the device and the players it
 * opens, so a test can read back what was asked and in which order. The journal has a mutex of its
 * own, while mutex_ covers the route, the inputs and the refusal flag. A method that needs both
 * takes them one after the other, never nested, so the two locks cannot block each other.
 */
#include "platform/audio/RecordingAudioDevice.h"

#include <cstdio>

namespace platform::audio {

struct RecordingAudioDevice::Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard<std::mutex> guard(mutex);
    lines.push_back(std::move(line));
  }
};

namespace {

// A silent player that also journals what it is asked to do, by file name.
class RecordingPlayer : public SilentAudioPlayer {
 public:
  // The player shares ownership of the journal, so one that outlives its device can still write
  // its stop line.
  RecordingPlayer(std::shared_ptr<RecordingAudioDevice::Journal> journal, std::string name)
      : journal_(std::move(journal)), name_(std::move(name)) {}

  void setCurrentTime(double seconds) override {
    SilentAudioPlayer::setCurrentTime(seconds);
    char buf[32];
    // "%g" drops trailing zeros: 2.0 is journaled as "2" and 1.5 as "1.5".
    std::snprintf(buf, sizeof buf, "%g", seconds);
    journal_->add("seek " + name_ + " " + buf);
  }
  bool play() override {
    // Shows the loop count in force at this moment, so a test sees it only if it was set before
    // play. The line is written whatever the base class then returns.
    journal_->add("play " + name_ + " loops=" + std::to_string(numberOfLoops()));
    return SilentAudioPlayer::play();
  }
  void stop() override {
    journal_->add("stop " + name_);
    SilentAudioPlayer::stop();
  }

 private:
  std::shared_ptr<RecordingAudioDevice::Journal> journal_;
  std::string name_;
};

const char* categoryName(Category c) {
  switch (c) {
    case Category::Ambient:
      return "ambient";
    case Category::SoloAmbient:
      return "soloambient";
    case Category::Playback:
      return "playback";
    case Category::Record:
      return "record";
    case Category::PlayAndRecord:
      return "playandrecord";
  }
  return "?";
}

}  // namespace

RecordingAudioDevice::RecordingAudioDevice()
    : journal_(std::make_shared<Journal>()), route_(std::string("SpeakerAndMicrophone")) {}

std::unique_ptr<AudioPlayer> RecordingAudioDevice::openPlayer(const std::filesystem::path& file, std::string* error) {
  // Only the last part of the path is journaled, which keeps the lines independent of the folder a
  // test runs in.
  std::string name = file.filename().string();
  if (!canOpenSoundFile(file, error)) {
    journal_->add("open-failed " + name);
    return nullptr;
  }
  journal_->add("open " + name);
  return std::make_unique<RecordingPlayer>(journal_, name);
}

void RecordingAudioDevice::playSystemSound(uint32_t soundId) { journal_->add("system " + std::to_string(soundId)); }

bool RecordingAudioDevice::setCategory(Category category, unsigned options) {
  journal_->add(std::string("category ") + categoryName(category) + " options=" + std::to_string(options));
  return true;
}

std::vector<PortDescription> RecordingAudioDevice::availableInputs() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return inputs_;
}

bool RecordingAudioDevice::setPreferredInput(const PortDescription& port) {
  journal_->add("input " + port.type + " " + port.name);
  return true;
}

bool RecordingAudioDevice::overrideOutputAudioPort(OutputOverride port) {
  bool refuse;
  {
    // The flag is copied out so the lock is released before the journal's is taken. A refused
    // request is still journaled, as in "override speaker refused".
    std::lock_guard<std::mutex> guard(mutex_);
    refuse = refuseOverrides_;
  }
  journal_->add(std::string("override ") + (port == OutputOverride::Speaker ? "speaker" : "none") +
                (refuse ? " refused" : ""));
  return !refuse;
}

bool RecordingAudioDevice::setDefaultToSpeaker(bool enabled) {
  bool refuse;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse = refuseOverrides_;
  }
  journal_->add(std::string("default-to-speaker ") + (enabled ? "on" : "off") + (refuse ? " refused" : ""));
  return !refuse;
}

AudioDevice::Route RecordingAudioDevice::currentRoute() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return route_;
}

std::vector<std::string> RecordingAudioDevice::events() const {
  std::lock_guard<std::mutex> guard(journal_->mutex);
  return journal_->lines;
}

void RecordingAudioDevice::clearEvents() {
  std::lock_guard<std::mutex> guard(journal_->mutex);
  journal_->lines.clear();
}

void RecordingAudioDevice::setRoute(Route route) {
  std::lock_guard<std::mutex> guard(mutex_);
  route_ = std::move(route);
}

void RecordingAudioDevice::setAvailableInputs(std::vector<PortDescription> inputs) {
  std::lock_guard<std::mutex> guard(mutex_);
  inputs_ = std::move(inputs);
}

void RecordingAudioDevice::setRefuseOverrides(bool refuse) {
  std::lock_guard<std::mutex> guard(mutex_);
  refuseOverrides_ = refuse;
}

void RecordingAudioDevice::simulateRouteChange(Route route, RouteChangeReason reason) {
  // The route is stored first, so a listener that asks currentRoute() during the notification gets
  // the new one. mutex_ is free again by then, so that call does not deadlock.
  setRoute(route);
  notifyRouteChange(route, reason);
}

}  // namespace platform::audio
