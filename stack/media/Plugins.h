// The media layer's plug-in kinds besides codecs: jitter buffers, denoisers
// (noise suppression, AGC, VAD, echo cancellation) and resamplers, each with
// a process-wide registry of plug-in definitions that media sessions consult
// when they are created.
//
// Threads: registries lock and may be used from any thread. A jitter buffer
// instance takes put() on the RTP receive thread and get() on the playback
// thread (implementations lock between them); a denoiser takes capture
// frames on the capture thread and echo frames on the playback thread.
// Ownership: instances (jitter buffers, denoisers, resamplers) are owned
// (unique_ptr) by the session that created them; plug-in definitions are static
// and live for the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stack/media/Codec.h"
#include "stack/media/Rtp.h"

namespace media {

// Counters a jitter buffer keeps for the statistics reader.
struct JitterStats {
  uint64_t packetsPut = 0;
  uint64_t packetsDropped = 0;  // late, duplicate or undecodable
  uint64_t framesDecoded = 0;
  uint64_t framesConcealed = 0;  // lost or late frames replaced by concealment
};

class JitterBuffer {
 public:
  virtual ~JitterBuffer() = default;
  // Codecs the call negotiated, for payload types the buffer must decode.
  void setCodecs(std::vector<CodecPlugin> codecs) {
    std::lock_guard<std::mutex> lock(codecsMutex_);
    codecs_ = std::move(codecs);
  }
  virtual int set(const std::string& key, int value) = 0;
  // Frame duration (ms) and rate of the PCM that get() delivers.
  virtual int open(uint32_t frameDurationMs, uint32_t rate) = 0;
  virtual int tick() = 0;
  // One received RTP payload; 0, or -1 for invalid arguments.
  virtual int put(const void* data, size_t size, const RtpHeader* header) = 0;
  // Fills at most `size` bytes of 16-bit PCM; returns the bytes delivered.
  virtual size_t get(void* out, size_t size) = 0;
  virtual int reset() = 0;
  virtual int close() = 0;
  virtual JitterStats stats() const = 0;

 protected:
  std::vector<CodecPlugin> codecs() const {
    std::lock_guard<std::mutex> lock(codecsMutex_);
    return codecs_;
  }

 private:
  mutable std::mutex codecsMutex_;
  std::vector<CodecPlugin> codecs_;
};

struct JitterBufferPlugin {
  const char* description;
  int mediaTypes;
  std::function<std::unique_ptr<JitterBuffer>()> create;
};

class Denoiser {
 public:
  virtual ~Denoiser() = default;
  // Frame size in samples and the rate; the switches come from the media
  // defaults (noise suppression, AGC, VAD, echo suppression).
  virtual int open(int frameSamples, int rate) = 0;
  // Processes one captured frame in place; false when VAD found no voice.
  virtual bool processCapture(int16_t* frame) = 0;
  // Tells the echo canceller what was played.
  virtual void echoPlayback(const int16_t* frame) = 0;
  virtual void close() = 0;
};

struct DenoiserPlugin {
  const char* description;
  std::function<std::unique_ptr<Denoiser>()> create;
};

class Resampler {
 public:
  virtual ~Resampler() = default;
  virtual int open(int inRate, int outRate, int quality) = 0;
  // Converts `inSamples`; returns the samples written (at most `capacity`).
  virtual size_t process(const int16_t* in, size_t inSamples, int16_t* out, size_t capacity) = 0;
};

struct ResamplerPlugin {
  const char* description;
  std::function<std::unique_ptr<Resampler>()> create;
};

// Registries. Registering a jitter buffer first removes the first one whose
// media types lie within the new one's; at most 15 are held.
namespace jitter_registry {
int add(const JitterBufferPlugin* plugin);     // 0, -1 full or null
int remove(const JitterBufferPlugin* plugin);  // 0, -1 absent
// Removes the first plug-in whose media types lie within `mediaTypes`.
int removeWithin(int mediaTypes);
// The first plug-in serving `mediaType`, or null.
const JitterBufferPlugin* find(int mediaType);
std::vector<const JitterBufferPlugin*> all();
}  // namespace jitter_registry

namespace denoiser_registry {
int set(const DenoiserPlugin* plugin);  // replaces the registered one; null removes
const DenoiserPlugin* get();
}  // namespace denoiser_registry

namespace resampler_registry {
int set(const ResamplerPlugin* plugin);
const ResamplerPlugin* get();
}  // namespace resampler_registry

// Plug-ins built on speexdsp.
namespace speexdsp {
const DenoiserPlugin& denoiser();     // "Audio Denoiser based on Speex"
const ResamplerPlugin& resampler();   // "Audio Resampler based on Speex"
const JitterBufferPlugin& speakup();  // "Audio/video JitterBuffer based on Speakup"
}  // namespace speexdsp

}  // namespace media
