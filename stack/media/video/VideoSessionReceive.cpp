// Receiving pictures: RTP into the jitter buffer, decoding frames as they
// complete, and handing pictures to the consumer.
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

// --- receiving ---

void VideoSession::onRtp(RtpPacket& packet) {
  {
    std::lock_guard<std::mutex> lock(codecPtrMutex_);
    bool known = decoders_.count(packet.header.payloadType) != 0;
    for (const auto& c : codecs_) known = known || c.payloadType == packet.header.payloadType;
    for (const auto& c : alsoReceived_) known = known || c.payloadType == packet.header.payloadType;
    if (!known) return;
  }
  onRtpReceived(packet.header);
  if (!receive_) return;
  std::vector<uint16_t> missing;
  {
    std::lock_guard<std::mutex> lock(jitterMutex_);
    missing = jitter_.put(std::move(packet), now());  // the payload moves in, uncopied
  }
  // The receive loop parses the next packet into this one: it gets the
  // buffer of a payload already decoded, so receiving allocates no payload.
  if (!sparePayloads_.empty()) {
    packet.payload = std::move(sparePayloads_.back());
    sparePayloads_.pop_back();
  }
  if (!missing.empty()) sendNack(missing);
}

int64_t VideoSession::decodeReady() {
  // On the RTP receive thread, after the packets that came together: a
  // picture is decoded where it arrived, with no other thread to wake.
  std::unique_lock<std::mutex> lock(jitterMutex_);
  // One picture's packet slots, reused from picture to picture.
  while (jitter_.popInto(now(), &popped_)) {
    lock.unlock();
    decodeFrame(popped_);
    lock.lock();
  }
  auto deadline = jitter_.deadline();
  if (!deadline) return -1;  // nothing waits: the next packet wakes us
  // An incomplete picture leaves at its deadline; bounded so a virtual
  // clock that jumps is noticed too.
  return std::clamp<int64_t>(*deadline - now(), 1, 20);
}

bool VideoSession::wantsPackedPictures() {
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    if (frameHandler_) return true;
  }
  return consumer_ && consumer_->started();
}

void VideoSession::decodeFrame(VideoJitterFrame& frame) {
  // A picture goes to the planes handler as it lies in the decoder; it is
  // packed (into the receive thread's own reused frames) only for a frame
  // handler or a consumer, and those get it after the decode lock is let go.
  const bool packed = wantsPackedPictures();
  size_t decoded = 0;
  bool needKeyFrame = false;
  {
    std::lock_guard<std::mutex> decoding(decodeMutex_);
    for (const auto& p : frame.packets) {
      auto dec = decoderFor(p.header.payloadType);
      if (!dec || !dec->opened()) continue;
      if (decoded == decodedPictures_.size()) decodedPictures_.emplace_back();
      VideoFrame& scratch = decodedPictures_[decoded];
      VideoPlanes picture;
      const int rc = dec->decodeInPlace(p.payload.data(), p.payload.size(), p.header, &scratch, &picture);
      if (rc < 0) needKeyFrame = true;
      if (rc <= 0 || !picture.valid()) continue;
      picture.timestamp = p.header.timestamp;
      {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        if (planesHandler_) planesHandler_(picture);
      }
      if (!packed) continue;
      // Packed where the codec did not do it already.
      if (picture.planes[0] != scratch.data.data() && !picture.packInto(&scratch)) continue;
      scratch.timestamp = p.header.timestamp;
      ++decoded;
    }
  }
  if (needKeyFrame) askPeerForKeyFrame(true);
  for (size_t i = 0; i < decoded; ++i) deliver(decodedPictures_[i]);
  // The payloads' buffers go back to the receiving side (a few pictures'
  // worth are kept).
  for (auto& p : frame.packets) {
    if (sparePayloads_.size() >= kSparePayloads) break;
    p.payload.clear();
    sparePayloads_.push_back(std::move(p.payload));
  }
}

void VideoSession::deliver(const VideoFrame& picture) {
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    if (frameHandler_) frameHandler_(picture);
  }
  if (!consumer_ || !consumer_->started()) return;
  const VideoFrame* shown = &picture;
  VideoFrame scaled;
  unsigned dw = consumer_->getDisplayWidth(), dh = consumer_->getDisplayHeight();
  if (!consumer_->getAutoResizeDisplay() && dw && dh &&
      (dw != static_cast<unsigned>(picture.width) || dh != static_cast<unsigned>(picture.height))) {
    scaled = scaleI420(picture, static_cast<int>(dw), static_cast<int>(dh));
    if (scaled.valid()) shown = &scaled;
  }
  PixelFormat format = PixelFormat::kI420;
  if (!fromChroma(consumer_->chroma(), &format)) format = PixelFormat::kI420;
  if (format == PixelFormat::kI420) {
    consumer_->consume(shown->data.data(), shown->data.size(), static_cast<unsigned>(shown->width),
                       static_cast<unsigned>(shown->height));
    return;
  }
  VideoFrame converted = fromI420(*shown, format);
  consumer_->consume(converted.data.data(), converted.data.size(), static_cast<unsigned>(converted.width),
                     static_cast<unsigned>(converted.height));
}

}  // namespace media
