// The platform's audio recorder: records the microphone into an AAC file in
// an MPEG-4 container (".m4a"), with record, pause, resume and stop.
//
// Headless: the machine has no microphone the application may use, so the
// recorder films time, not sound: while it records, the main run loop's
// clock runs (virtual in tests), and stop() encodes that much of a quiet
// 440 Hz tone with libavcodec's AAC encoder into the file. The file is a
// real m4a of the recorded length that any player reads.
//
// A process-wide switch says whether the device has a microphone at all; the
// microphone permission (platform/MediaPermission) decides whether recording
// may start: refused, record() answers false and nothing is written.
//
// Threads: main thread only (the clock is the main run loop's). The delegate
// is called on the main thread from stop().
// Ownership: the screen that records owns the recorder; the delegate is
// borrowed and must outlive the recording.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace platform::audio {

class AudioRecorder;

class AudioRecorderDelegate {
 public:
  virtual ~AudioRecorderDelegate() = default;
  virtual void audioRecorderDidFinishRecording(AudioRecorder&, bool /*successfully*/) {}
  virtual void audioRecorderEncodeErrorDidOccur(AudioRecorder&, const std::string& /*error*/) {}
};

// What the file holds. Only AAC is written; the PCM fields describe the
// input the encoder is fed.
struct AudioRecorderSettings {
  double sampleRate = 16000.0;
  int numberOfChannels = 2;
  int linearPCMBitDepth = 16;
  bool linearPCMIsBigEndian = false;
  bool linearPCMIsFloat = false;
};

class AudioRecorder {
 public:
  // A recorder for `url` (not yet written). Null, with `error`, when the
  // folder is missing or the settings are not ones the encoder takes
  // (1 or 2 channels, 8000..48000 Hz).
  static std::unique_ptr<AudioRecorder> create(const std::filesystem::path& url, const AudioRecorderSettings& settings,
                                               std::string* error = nullptr);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Whether the device has a microphone (process-wide; on by default).
  static void setInputAvailable(bool available);
  static bool inputAvailable();

  void setDelegate(AudioRecorderDelegate* d) { delegate_ = d; }
  AudioRecorderDelegate* delegate() const { return delegate_; }
  const std::filesystem::path& url() const { return url_; }
  const AudioRecorderSettings& settings() const { return settings_; }

  // Makes sure the file can be written (creates it empty).
  bool prepareToRecord();
  // Starts or resumes. False without a microphone or with the microphone
  // permission refused.
  bool record();
  void pause();
  // Ends the recording and writes the file; the delegate learns whether it
  // was written. Does nothing when nothing was recorded since the last stop.
  void stop();
  bool isRecording() const { return recording_; }
  // Seconds recorded so far (of this recording).
  double currentTime() const;

 private:
  AudioRecorder(std::filesystem::path url, AudioRecorderSettings settings);
  bool writeFile(double seconds, std::string* error) const;

  std::filesystem::path url_;
  AudioRecorderSettings settings_;
  AudioRecorderDelegate* delegate_ = nullptr;
  bool recording_ = false;
  bool started_ = false;
  TimePoint since_{};
  Duration recorded_{};
};

// Reads an m4a (or any audio file libavformat opens): its duration in
// seconds, its codec name, sample rate and channel count. Nothing when the
// file does not open or holds no audio stream.
struct AudioFileInfo {
  double duration = 0;
  std::string codec;
  int sampleRate = 0;
  int channels = 0;
};
std::optional<AudioFileInfo> probeAudioFile(const std::filesystem::path& file);

}  // namespace platform::audio
