// Ring tone, ring-back tone, meeting tone, keep-awake sound, DTMF and
// message tones, vibration, the loudspeaker and the headset state, over the
// platform's audio device.
//
// Players are made on first use from the resource files "ringtone.mp3",
// "ringbacktone.wav" and "keepawake.wav" and then kept. The loudspeaker
// choice (`speakerOn`) is the user's: a route change outside a call puts it
// back; during a call it follows the route.
//
// Threads: operations are normally called on the main thread but are safe
// from any thread; route changes arrive on the audio system's thread. One
// recursive lock guards the state and is held while the device is asked to
// change the route.
// Ownership: made by NgnEngine on first use and kept for the engine's life.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/services/impl/NgnBaseService.h"
#include "platform/audio/AudioDevice.h"

class NgnSoundService : public NgnBaseService {
 public:
  // Reads the current route and starts watching route changes. A null device
  // means the process's shared one.
  explicit NgnSoundService(std::shared_ptr<platform::audio::AudioDevice> device = nullptr);
  ~NgnSoundService() override;
  NgnSoundService(const NgnSoundService&) = delete;
  NgnSoundService& operator=(const NgnSoundService&) = delete;

  bool start() override;
  bool stop() override;

  // The tones below return false only when their sound file cannot be opened.
  // Vibrates, then loops the ring tone from its start until stopRingTone.
  bool playRingTone();
  bool stopRingTone();
  bool playRingBackTone();
  bool stopRingBackTone();
  // As playRingTone, on a player of its own (a meeting invitation).
  bool playMeetingNotifyTone();
  bool stopMeetingNotifyTone();
  // Loops forever when `looping`, else plays the sound twice.
  bool playKeepAwakeSoundLooping(bool looping);
  bool stopKeepAwakeSound();
  // Keypad tone of digit 0..11 (10 '*', 11 '#'); false for other digits.
  bool playDtmf(int digit);
  bool playMessageTone();
  bool vibrate();

  // Puts the session into play-and-record (mixing, ducking, Bluetooth), makes
  // a Bluetooth hands-free input preferred when there is one, and overrides
  // the output to the loudspeaker (or removes the override). False, with the
  // state unchanged, when the device refuses the override.
  bool setSpeakerEnabled(bool enabled);
  bool isSpeakerEnabled() const;
  // How loud calls play, 0 (silent) to 1 (as received): the video call
  // page's volume. Values outside are held to the nearest end.
  void setCallVolume(double volume);
  double callVolume() const;
  // False (and nothing done) when the loudspeaker is already on.
  bool setKeytoneToSpeaker();
  bool setSpeakerToDefault(bool enabled);
  bool hasHeadset() const;
  // Re-reads the route and returns whether a headset is plugged in.
  bool checkHeadset();

  // Tells whether a call is up (route changes then follow the route). The
  // engine installs NgnAVSession::hasActiveSession when it makes the
  // service; without one no call is ever active.
  void setActiveCallProbe(std::function<bool()> probe);

  // A player for the resource file `name`, or null (logged).
  static std::unique_ptr<platform::audio::AudioPlayer> initPlayerWithPath(const std::string& name,
                                                                          platform::audio::AudioDevice& device);

 private:
  enum Slot { kRingTone, kRingBackTone, kMeetingNotifyTone, kKeepAwake, kSlotCount };

  platform::audio::AudioPlayer* playerLocked(Slot slot);
  bool playLoopingFromStart(Slot slot, bool vibrateFirst);
  bool stopPlayer(Slot slot);
  void onRouteChange(const platform::audio::AudioDevice::Route& route, platform::audio::RouteChangeReason reason);

  std::shared_ptr<platform::audio::AudioDevice> device_;
  uint64_t routeToken_ = 0;
  mutable std::recursive_mutex lock_;
  std::unique_ptr<platform::audio::AudioPlayer> players_[kSlotCount];
  bool speakerOn = false;
  bool _hasHeadset = false;
  std::function<bool()> activeCallProbe_;
};
