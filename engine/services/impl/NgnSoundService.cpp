/*
 * Plays call and notification sounds and tracks where audio goes out. Sounds from files use one
 * kept player per slot, while keypad tones, the message tone and vibration go straight to the
 * device as system sounds. speakerOn holds the wanted loudspeaker state: setSpeakerEnabled()
 * updates it once the device accepts, and the route handler either reapplies it or, during a call,
 * adopts the new route. The handler lives from constructor to destructor, so start() and stop()
 * only log.
 */
#include "engine/services/impl/NgnSoundService.h"

#include <strings.h>

#include <cstdlib>

#include "platform/Device.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "stack/media/CallAudio.h"

namespace {

using platform::audio::AudioDevice;
using platform::audio::RouteChangeReason;

constexpr char kTag[] = "NgnSoundService///: ";

// Indexed by Slot, so the order must match that enum. The ring and meeting tones share a file but
// have separate players, so stopping one leaves the other alone.
constexpr const char* kSoundFiles[] = {"ringtone.mp3", "ringbacktone.wav", "ringtone.mp3", "keepawake.wav"};

constexpr uint32_t kSystemSoundDtmfBase = 1200;
constexpr uint32_t kSystemSoundMessage = 1007;
constexpr uint32_t kSystemSoundVibrate = 4095;

bool isSpeakerRoute(const AudioDevice::Route& route) {
  // The whole name must match, in upper or lower case; a missing route is not a speaker route.
  return route && (!strcasecmp(route->c_str(), "SpeakerAndMicrophone") || !strcasecmp(route->c_str(), "Speaker"));
}

bool isHeadsetRoute(const AudioDevice::Route& route) {
  // A case-sensitive search inside the name, so "HeadphonesAndMicrophone" counts. A missing route
  // counts as a headset here; checkHeadset() tests for it first and reports false.
  return !route || route->find("Headset") != std::string::npos || route->find("Headphone") != std::string::npos;
}

// atoi stops at the first dot, so "7.1.2" gives 7.
int systemMajorVersion() { return std::atoi(platform::Device::current().systemVersion().c_str()); }

}  // namespace

NgnSoundService::NgnSoundService(std::shared_ptr<AudioDevice> device)
    : device_(device ? std::move(device) : AudioDevice::shared()) {
  AudioDevice::Route route = device_->currentRoute();
  // Without a readable route both count as present, so the first real route
  // change settles them.
  speakerOn = route ? isSpeakerRoute(route) : true;
  _hasHeadset = isHeadsetRoute(route);
  // Registered last, once both flags are set, because route changes arrive on another thread and
  // the handler reads them.
  routeToken_ = device_->addRouteChangeHandler(
      [this](const AudioDevice::Route& r, RouteChangeReason reason) { onRouteChange(r, reason); });
}

NgnSoundService::~NgnSoundService() { device_->removeRouteChangeHandler(routeToken_); }

bool NgnSoundService::start() {
  platform::log::linef("%sStart()", kTag);
  return true;
}

bool NgnSoundService::stop() {
  platform::log::linef("%sStop()", kTag);
  return true;
}

std::unique_ptr<platform::audio::AudioPlayer> NgnSoundService::initPlayerWithPath(const std::string& name,
                                                                                  AudioDevice& device) {
  std::string error;
  auto player = device.openPlayer(platform::paths::resources() / name, &error);
  if (!player) platform::log::linef("Failed to create audio player(%s): %s", name.c_str(), error.c_str());
  return player;
}

platform::audio::AudioPlayer* NgnSoundService::playerLocked(Slot slot) {
  // A failed open leaves the slot empty, so the next play tries again.
  if (!players_[slot]) players_[slot] = initPlayerWithPath(kSoundFiles[slot], *device_);
  return players_[slot].get();
}

bool NgnSoundService::playLoopingFromStart(Slot slot, bool vibrateFirst) {
  if (vibrateFirst) vibrate();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto* player = playerLocked(slot);
  if (!player) return false;
  // Stopping and rewinding makes a repeated call start the tone over instead of carrying on from
  // the current position; -1 loops until stopped.
  player->stop();
  player->setNumberOfLoops(-1);
  player->setCurrentTime(0);
  return player->play();
}

bool NgnSoundService::stopPlayer(Slot slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Reads the slot directly instead of through playerLocked(), so stopping a tone that was never
  // played does not open its file.
  auto* player = players_[slot].get();
  if (player && player->isPlaying()) player->stop();
  return true;
}

bool NgnSoundService::playRingTone() { return playLoopingFromStart(kRingTone, true); }
bool NgnSoundService::stopRingTone() { return stopPlayer(kRingTone); }
bool NgnSoundService::playRingBackTone() { return playLoopingFromStart(kRingBackTone, false); }
bool NgnSoundService::stopRingBackTone() { return stopPlayer(kRingBackTone); }
bool NgnSoundService::playMeetingNotifyTone() { return playLoopingFromStart(kMeetingNotifyTone, true); }
bool NgnSoundService::stopMeetingNotifyTone() { return stopPlayer(kMeetingNotifyTone); }

bool NgnSoundService::playKeepAwakeSoundLooping(bool looping) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto* player = playerLocked(kKeepAwake);
  if (!player) return false;
  // The value counts repeats after the first pass, so 1 means two plays. Unlike the looping tones,
  // the position is not rewound.
  player->setNumberOfLoops(looping ? -1 : 1);
  return player->play();
}

bool NgnSoundService::stopKeepAwakeSound() { return stopPlayer(kKeepAwake); }

bool NgnSoundService::playDtmf(int digit) {
  if (digit < 0 || digit > 11) {
    platform::log::linef("%sno keypad tone for digit %d", kTag, digit);
    return false;
  }
  // Digits map to consecutive sound ids, so digit 11 plays 1211; the range check above keeps the
  // sum within the keypad tones.
  device_->playSystemSound(kSystemSoundDtmfBase + static_cast<uint32_t>(digit));
  return true;
}

bool NgnSoundService::playMessageTone() {
  device_->playSystemSound(kSystemSoundMessage);
  return true;
}

bool NgnSoundService::vibrate() {
  device_->playSystemSound(kSystemSoundVibrate);
  return true;
}

bool NgnSoundService::setSpeakerEnabled(bool enabled) {
  using namespace platform::audio;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  device_->setCategory(Category::PlayAndRecord, kMixWithOthers | kDuckOthers | kAllowBluetooth);
  if (systemMajorVersion() >= 7) {
    const PortDescription* hfp = nullptr;
    // hfp points into this list, so the list must stay alive and unchanged until
    // setPreferredInput() has been called.
    auto inputs = device_->availableInputs();
    for (const auto& port : inputs) {
      if (port.type == kPortBluetoothHFP) hfp = &port;  // of several, the last one
    }
    if (hfp) device_->setPreferredInput(*hfp);
  }
  if (!device_->overrideOutputAudioPort(enabled ? OutputOverride::Speaker : OutputOverride::None)) {
    platform::log::linef("%soutput override refused", kTag);
    return false;
  }
  // Reached only after the device has accepted, so a refusal leaves the previous choice for the
  // route handler to reapply.
  speakerOn = enabled;
  return true;
}

bool NgnSoundService::isSpeakerEnabled() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return speakerOn;
}

void NgnSoundService::setCallVolume(double volume) { media::setCallPlaybackVolume(volume); }

double NgnSoundService::callVolume() const { return media::callPlaybackVolume(); }

bool NgnSoundService::setKeytoneToSpeaker() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (speakerOn) return false;
  // Takes lock_ a second time, which works because the mutex is recursive; holding it throughout
  // keeps the test and the change together.
  return setSpeakerEnabled(true);
}

bool NgnSoundService::setSpeakerToDefault(bool enabled) { return device_->setDefaultToSpeaker(enabled); }

bool NgnSoundService::hasHeadset() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return _hasHeadset;
}

bool NgnSoundService::checkHeadset() {
  AudioDevice::Route route = device_->currentRoute();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  _hasHeadset = route && isHeadsetRoute(route);
  return _hasHeadset;
}

void NgnSoundService::setActiveCallProbe(std::function<bool()> probe) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  activeCallProbe_ = std::move(probe);
}

void NgnSoundService::onRouteChange(const AudioDevice::Route& route, RouteChangeReason reason) {
  platform::log::linef("Speaker Change To: %s", route ? route->c_str() : "(null)");
  bool speaker = isSpeakerRoute(route);
  bool headset = isHeadsetRoute(route);
  // Asked before the lock: the probe takes the call list's lock.
  std::function<bool()> probe;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Copied so that it can be called without lock_, even if setActiveCallProbe() replaces the
    // member meanwhile.
    probe = activeCallProbe_;
  }
  const bool inCall = probe && probe();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Example: the route moves to the loudspeaker while speakerOn is false. During a call speakerOn
  // becomes true; otherwise the override is removed again and speakerOn stays false.
  if (speaker != speakerOn) {
    if (inCall) {
      speakerOn = speaker;
    } else {
      setSpeakerEnabled(speakerOn);  // put the user's choice back
    }
  }
  // A headset route sets the flag at once. Once set, another route clears it only when the old
  // device has gone, so switching to the loudspeaker with the headset still plugged in keeps it.
  if (headset || !_hasHeadset) {
    _hasHeadset = headset;
  } else if (reason == RouteChangeReason::OldDeviceUnavailable) {
    _hasHeadset = false;
  }
}
