// VP8 over RTP (RFC 7741): the payload descriptor in front of every payload,
// cutting one encoded frame into payloads, and reading descriptors back.
//
// Threads: plain functions.
// Ownership: values only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace media::vp8 {

struct Descriptor {
  bool nonReference = false;          // N
  bool startOfPartition = false;      // S
  uint8_t partitionId = 0;            // PID, 0 to 7
  std::optional<uint16_t> pictureId;  // 7 or 15 bits (M chooses)
  bool longPictureId = false;
  std::optional<uint8_t> tl0PicIdx;
  std::optional<uint8_t> temporalId;  // TID (with Y)
  bool layerSync = false;             // Y
  std::optional<uint8_t> keyIdx;
  size_t size = 0;  // bytes the descriptor takes in the payload
};

// Reads the descriptor at the start of `payload`; nullopt when the payload
// ends inside it or holds no VP8 data after it.
std::optional<Descriptor> parseDescriptor(const uint8_t* payload, size_t size);

// Receives one RTP payload; `last` is set on the frame's last payload.
using PayloadSink = std::function<void(const uint8_t* payload, size_t size, bool last)>;

// Sends one encoded frame as payloads of at most `maxPayload` bytes, each
// with a descriptor carrying the 15-bit `pictureId` (X, I and M set), S and
// PID 0 on the first. Returns the number of payloads; 0 for an empty frame
// or a `maxPayload` that leaves no room for data.
size_t packetizeFrame(const uint8_t* frame, size_t size, uint16_t pictureId, bool nonReference, size_t maxPayload,
                      const PayloadSink& sink);

// True when the frame data (the payload after the descriptor of a payload
// that starts partition 0) begins a key frame: the inverse key-frame bit P
// of the VP8 payload header is 0.
inline bool isKeyFrameStart(const uint8_t* data, size_t size) { return size > 0 && (data[0] & 0x01) == 0; }

// Size a key frame announces (its uncompressed header: start code 9d 01 2a,
// then 14-bit width and height); false when the data is no key frame header.
bool keyFrameSize(const uint8_t* data, size_t size, int* width, int* height);

}  // namespace media::vp8
