// Sending pictures: encoding a frame, packing its payloads into RTP in
// batches, and keeping the sent packets for retransmission.
#include "stack/media/video/VideoSession.h"

#include <strings.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "stack/media/MediaDefaults.h"
#include "stack/media/video/VideoConvert.h"
#include "stack/media/video/VideoSessionLimits.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

using namespace video_session;

// --- sending ---

int VideoSession::sendFrame(const VideoPicture& picture, int rotation) {
  if (!started_ || !send_) return 0;
  if (!encoder()) return -1;
  // An I420 picture is encoded where it lies; others are converted once.
  VideoFrame converted;
  VideoPicture i420 = picture;
  if (picture.format != PixelFormat::kI420) {
    converted = toI420(picture);
    i420 = converted;
  }
  if (!i420.valid()) {
    LOG_RATE_LIMITED(STACK_WARN("Invalid video picture\n"));
    return -1;
  }
  // Under the encoder lock only: the receive thread decodes meanwhile.
  std::lock_guard<std::mutex> lock(encoderMutex_);
  auto enc = encoder();  // renegotiation swaps it under this lock
  if (!enc) return -1;
  if (enc->signalsRotation()) {
    enc->setOutSize(i420.width, i420.height);
    enc->setRotation(rotation);
    const int rc = enc->encode(i420) < 0 ? -1 : 0;
    flushPayloads();
    return rc;
  }
  if (rotation % 360 != 0) {
    converted = rotateI420(i420, rotation);
    i420 = converted;
  }
  if (rotation != lastRotation_) {
    enc->set("rotation", rotation);
    lastRotation_ = rotation;
  }
  enc->setOutSize(i420.width, i420.height);
  const int rc = enc->encode(i420) < 0 ? -1 : 0;
  flushPayloads();
  return rc;
}

int VideoSession::sendPayload(const uint8_t* data, size_t size, uint32_t duration, bool marker) {
  return queuePayload(data, size, duration, marker, true);
}

int VideoSession::queuePayload(const uint8_t* data, size_t size, uint32_t duration, bool marker, bool now) {
  if (rtp_.started() && send_ && data && size) {
    size_t failed = 0;
    {
      std::lock_guard<std::mutex> lock(sendMutex_);
      RtpPacket& p = outgoing_[outgoingCount_++];
      p.header.marker = marker;
      p.header.csrc.clear();
      p.hasExtension = false;
      // Every slot's buffer (they go round through the history) takes the
      // largest payload once, so a larger picture later grows none of them.
      if (p.payload.capacity() < size) p.payload.reserve(std::max(size, kMaxPayload));
      p.payload.assign(data, data + size);
      int pt = sendPayloadType();
      p.header.payloadType = static_cast<uint8_t>(pt < 0 ? 0 : pt);
      p.header.timestamp = timestamp_;
      // A picture's packets share one timestamp; the next picture starts
      // one duration later.
      if (marker) timestamp_ += duration;
      if (now || marker || outgoingCount_ == outgoing_.size()) failed = flushLocked();
    }
    reportSendFailures(failed);
  }
  return keyFrameRequested_.exchange(false) ? 1 : 0;
}

size_t VideoSession::flushLocked() {
  const size_t n = outgoingCount_;
  if (n == 0) return 0;
  outgoingCount_ = 0;
  bool sent[kSendBatch];
  // The history is held from before the packets leave until they are kept:
  // a NACK that overtakes the rest of its picture (short round trip, busy
  // sender) waits for them instead of finding nothing to resend.
  std::lock_guard<std::mutex> lock(historyMutex_);
  const size_t ok = rtp_.sendRtpBatch(outgoing_.data(), n, sent);
  for (size_t i = 0; i < n; ++i)
    if (sent[i]) keepSentLocked(&outgoing_[i]);
  return n - ok;
}

void VideoSession::flushPayloads() {
  size_t failed;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    failed = flushLocked();
  }
  reportSendFailures(failed);
}

void VideoSession::reportSendFailures(size_t failed) {
  for (size_t i = 0; i < failed; ++i) {
    LOG_RATE_LIMITED(STACK_ERROR("Failed to send packet\n"));
    response("transport_error", "", 0);
  }
}

void VideoSession::keepSentLocked(RtpPacket* packet) {
  // capacity + 1 packets are kept, the oldest leaving first.
  if (historyCount_ > historyCapacity_) {
    historyHead_ = (historyHead_ + 1) % history_.size();
    --historyCount_;
  }
  // The slot's old packet goes back to the caller, buffers and all.
  std::swap(history_[(historyHead_ + historyCount_) % history_.size()].packet, *packet);
  ++historyCount_;
}

}  // namespace media
