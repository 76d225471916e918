// Codec plug-ins of the media layer and their registry. A plug-in describes
// one codec as SDP announces it (name, payload type, clock rate) and creates
// codec instances; the registry holds the plug-ins the stack may offer, in
// priority order (position 0 first).
//
// Threads: a Codec instance is used by one encoding thread and one decoding
// thread (its encode and decode halves keep separate state). The registry
// functions lock and may be called from any thread.
// Ownership: a Codec instance is owned (unique_ptr) by the session or jitter
// buffer that created it; plug-ins are static objects that live for the
// process; the registry only orders pointers to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace media {

// The stack's media-type bits.
enum MediaType : int { kMediaNone = 0, kMediaAudio = 1, kMediaVideo = 2, kMediaAudioVideo = 3, kMediaMsrp = 4 };

class Codec {
 public:
  virtual ~Codec() = default;
  // Encodes one frame of the plug-in's frame size; bytes written, 0 for
  // nothing to send (silence suppressed), -1 on error.
  virtual int encode(const int16_t* pcm, uint8_t* out, size_t capacity) = 0;
  // Decodes every whole frame of a payload; samples written (never more than
  // `capacity`), -1 when the payload is not valid for the codec.
  virtual int decode(const uint8_t* payload, size_t size, int16_t* out, size_t capacity) = 0;
  // Writes `samples` samples standing in for a lost frame. Returns them, or
  // -1 when the codec has no concealment of its own (the caller repeats the
  // last frame then).
  virtual int conceal(int16_t* out, size_t samples) {
    (void)out;
    (void)samples;
    return -1;
  }
};

struct CodecPlugin {
  const char* description;
  MediaType type;
  const char* name;  // SDP encoding name as announced
  uint8_t payloadType;
  int rtpClockRate;                                // as in a=rtpmap (G.722 announces 8000 for 16000 Hz audio)
  int sampleRate;                                  // PCM rate of encode and decode
  int channels;                                    // announced channels (Opus "2"); PCM here is mono
  int frameMs;                                     // packet duration
  const char* fmtp;                                // a=fmtp value or null
  std::function<std::unique_ptr<Codec>()> create;  // empty: not available here

  int frameSamples() const { return sampleRate * frameMs / 1000; }
  int frameTicks() const { return rtpClockRate * frameMs / 1000; }
};

namespace codec_registry {
// Registers `plugin` at `priority` (clamped to the end; -1 appends). A
// plug-in already present moves. Returns 0, -1 for a null plug-in.
int add(const CodecPlugin* plugin, int priority = -1);
// Returns 0, -1 when it was not registered.
int remove(const CodecPlugin* plugin);
bool contains(const CodecPlugin* plugin);
// The registered plug-ins, highest priority first.
std::vector<const CodecPlugin*> all();
void clear();
}  // namespace codec_registry

// The audio codec plug-ins of this stack.
namespace codecs {
const CodecPlugin& pcmu();
const CodecPlugin& pcma();
const CodecPlugin& gsm();
const CodecPlugin& g729();
const CodecPlugin& g722();
const CodecPlugin& speexNb();
const CodecPlugin& speexWb();
const CodecPlugin& speexUwb();
const CodecPlugin& opus48();
const CodecPlugin& opus16();
// Every audio plug-in above, in the stack's default order.
std::vector<const CodecPlugin*> allAudio();
}  // namespace codecs

// G.711 companding (also used by the jitter buffer and tests).
uint8_t linearToUlaw(int16_t pcm);
int16_t ulawToLinear(uint8_t u);
uint8_t linearToAlaw(int16_t pcm);
int16_t alawToLinear(uint8_t a);

}  // namespace media
