// Audio output and the audio session, like the platform's audio-session and
// player services: sound-file players, system sounds (tones and vibration),
// the session category, the output override and the current route with its
// change callbacks.
//
// The process has one shared device (a NullAudioDevice until something else
// is installed). Threads: every operation may be called from any thread;
// route-change handlers run on the thread that reports the change (the audio
// system's own thread on a real device).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/PcmStream.h"

namespace platform::audio {

// A sound file opened for playback.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  // 0 plays once, n plays n more times, a negative count loops until stop().
  virtual void setNumberOfLoops(int loops) = 0;
  virtual int numberOfLoops() const = 0;
  // Seeks (0 rewinds).
  virtual void setCurrentTime(double seconds) = 0;
  virtual double currentTime() const = 0;
  // Starts (or resumes) playing; false when the output refused.
  virtual bool play() = 0;
  virtual void stop() = 0;
  virtual bool isPlaying() const = 0;
};

enum class Category { Ambient, SoloAmbient, Playback, Record, PlayAndRecord };

// Category option bits.
enum CategoryOption : unsigned {
  kMixWithOthers = 1,
  kDuckOthers = 2,
  kAllowBluetooth = 4,
};

enum class OutputOverride { None, Speaker };

// Why the route changed, in the platform's numbering.
enum class RouteChangeReason : int {
  Unknown = 0,
  NewDeviceAvailable = 1,
  OldDeviceUnavailable = 2,
  CategoryChange = 3,
  Override = 4,
  WakeFromSleep = 6,
  NoSuitableRouteForCategory = 7,
  RouteConfigurationChange = 8,
};

// An input port ("BluetoothHFP", "MicrophoneBuiltIn", "HeadsetMicrophone").
struct PortDescription {
  std::string type;
  std::string name;
  bool operator==(const PortDescription&) const = default;
};

inline constexpr char kPortBluetoothHFP[] = "BluetoothHFP";

class AudioDevice {
 public:
  // Route names as the platform reports them, e.g. "SpeakerAndMicrophone",
  // "ReceiverAndMicrophone", "HeadsetInOut", "HeadphonesAndMicrophone".
  // Null when the route cannot be read.
  using Route = std::optional<std::string>;
  using RouteChangeHandler = std::function<void(const Route& route, RouteChangeReason reason)>;

  virtual ~AudioDevice() = default;

  static std::shared_ptr<AudioDevice> shared();
  // Installs the process's device (null restores a silent one).
  static void setShared(std::shared_ptr<AudioDevice> device);

  // Opens a sound file; null with `error` set when it cannot be played.
  virtual std::unique_ptr<AudioPlayer> openPlayer(const std::filesystem::path& file, std::string* error) = 0;
  // Plays a system sound by id (1200..1211 the keypad tones, 1007 the
  // message tone, 4095 vibration). Never blocks.
  virtual void playSystemSound(uint32_t soundId) = 0;

  virtual bool setCategory(Category category, unsigned options) = 0;
  virtual std::vector<PortDescription> availableInputs() const = 0;
  virtual bool setPreferredInput(const PortDescription& port) = 0;
  virtual bool overrideOutputAudioPort(OutputOverride port) = 0;
  // Makes the loudspeaker the default output (instead of the receiver).
  virtual bool setDefaultToSpeaker(bool enabled) = 0;
  virtual Route currentRoute() const = 0;

  // A call's sound: the microphone and the loudspeaker as 16-bit mono PCM at
  // `sampleRate`. Null (the default) when the device has none: the call then
  // captures silence and plays nothing.
  virtual std::shared_ptr<PcmSource> openCapture(int /*sampleRate*/, std::string* /*error*/) { return nullptr; }
  virtual std::shared_ptr<PcmSink> openPlayback(int /*sampleRate*/, std::string* /*error*/) { return nullptr; }

  // Route-change observers; the token removes one. A removal waits for calls
  // of that handler running on other threads (never for one on its own
  // thread), so its owner may be destroyed once it returns.
  uint64_t addRouteChangeHandler(RouteChangeHandler handler);
  void removeRouteChangeHandler(uint64_t token);

 protected:
  // Calls every handler on this thread, outside the handlers' lock.
  void notifyRouteChange(const Route& route, RouteChangeReason reason);

 private:
  struct HandlerEntry;
  std::mutex handlersMutex_;
  std::condition_variable handlerDone_;
  uint64_t nextToken_ = 1;
  std::vector<std::shared_ptr<HandlerEntry>> handlers_;
};

}  // namespace platform::audio
