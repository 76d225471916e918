// The bounds the video session's parts share: the constructor sizes its
// buffers by them, sending, negotiation and the RTCP answers keep within
// them. Internal to the video session's sources.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media::video_session {

inline constexpr int64_t kKeyFrameSpacingMs = 500;
inline constexpr size_t kHistoryMin = 20, kHistoryMax = 160;
// The encoder's packets go out together at a picture's end, or when this
// many are waiting.
inline constexpr size_t kSendBatch = 16;
inline constexpr int kMaxBandwidthStep = 8;
// Default bit-rate field (units of 100 bit/s) until the call sets "bps".
inline constexpr int kDefaultBitrateField = 2560;
// RTP payloads stay below a typical path MTU with room for the headers.
inline constexpr size_t kMaxPayload = 900;
// Received payload buffers kept for reuse.
inline constexpr size_t kSparePayloads = 64;

}  // namespace media::video_session
