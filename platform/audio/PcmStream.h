// Streams of 16-bit mono PCM for the media stack's audio units: a capture
// side (PcmSource) and a playback side (PcmSink), with a WAV file source and
// sink and an in-memory loopback pair. The tablet's audio units are not here;
// these stand in for the microphone and the loudspeaker.
//
// Threads: a source is read by one thread and a sink written by one thread.
// LoopbackPair's two ends may be used from two different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::audio {

class PcmSource {
 public:
  virtual ~PcmSource() = default;
  // Fills `samples` samples; returns how many were real (the rest are zero).
  virtual size_t read(int16_t* out, size_t samples) = 0;
  virtual int sampleRate() const = 0;
};

class PcmSink {
 public:
  virtual ~PcmSink() = default;
  // Takes `samples` samples; false when they could not be kept.
  virtual bool write(const int16_t* pcm, size_t samples) = 0;
  virtual int sampleRate() const = 0;
};

// Reads a RIFF/WAVE file of 16-bit PCM (mono, or the first channel of
// several). Past the end it delivers silence, or starts again when looping.
class WavFileSource : public PcmSource {
 public:
  // Null with `error` set when the file is missing or not 16-bit PCM WAVE.
  static std::unique_ptr<WavFileSource> open(const std::filesystem::path& file, bool loop, std::string* error);
  size_t read(int16_t* out, size_t samples) override;
  int sampleRate() const override { return rate_; }
  size_t totalSamples() const { return pcm_.size(); }

 private:
  std::vector<int16_t> pcm_;
  size_t pos_ = 0;
  int rate_ = 8000;
  bool loop_ = false;
};

// Writes a mono 16-bit WAVE file; the header is completed by close() or
// the destructor.
class WavFileSink : public PcmSink {
 public:
  static std::unique_ptr<WavFileSink> create(const std::filesystem::path& file, int sampleRate, std::string* error);
  ~WavFileSink() override;
  bool write(const int16_t* pcm, size_t samples) override;
  int sampleRate() const override { return rate_; }
  // Finishes the header; false on a write error.
  bool close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  int rate_ = 8000;
};

// Keeps every written sample in memory (tests read them back).
class MemorySink : public PcmSink {
 public:
  explicit MemorySink(int sampleRate) : rate_(sampleRate) {}
  bool write(const int16_t* pcm, size_t samples) override;
  int sampleRate() const override { return rate_; }
  std::vector<int16_t> samples() const;

 private:
  mutable std::mutex mutex_;
  std::vector<int16_t> pcm_;
  int rate_;
};

// A playback end joined to a capture end: what is written to sink() is read
// from source(), in order; reads of an empty pair give silence. Bounded to
// `capacity` samples (the oldest are dropped, as a full device would).
class LoopbackPair {
 public:
  LoopbackPair(int sampleRate, size_t capacity = 48000);
  std::shared_ptr<PcmSource> source() const { return source_; }
  std::shared_ptr<PcmSink> sink() const { return sink_; }
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<PcmSource> source_;
  std::shared_ptr<PcmSink> sink_;
};

}  // namespace platform::audio
