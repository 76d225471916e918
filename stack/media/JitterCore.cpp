/*
 * Turns RTP packets that arrive at uneven times into a steady stream of PCM. put() files a packet
 * under its timestamp; get() decodes frame by frame into fifo_ until the request is met, so
 * decoding runs on the pulling side. A packet with a new payload type, the first one included,
 * makes setDecoderLocked() rebuild decoder, jitter buffer and resampler together, as they share
 * one set of rates. The public instance methods take mutex_, and the Locked methods expect it
 * held.
 */
#include "stack/media/JitterCore.h"

#include <speex/speex_jitter.h>

#include <algorithm>
#include <cstring>

#include "stack/sip/StackLog.h"

namespace media {

namespace {
// Limits what put() accepts and sizes the read buffer in produceFrameLocked(), so a stored packet
// fits when it comes out.
constexpr size_t kMaxPayload = 4096;
}

JitterCore::Decoder JitterCore::decoderFrom(const std::vector<CodecPlugin>& negotiated, int pt) {
  Decoder d;
  for (const CodecPlugin& c : negotiated) {
    if (c.payloadType != pt || !c.create) continue;
    d.codec = c.create();
    d.clockRate = c.rtpClockRate;
    d.sampleRate = c.sampleRate;
    d.frameTicks = c.frameTicks();
    break;
  }
  return d;
}

JitterCore::JitterCore(DecoderFactory factory) : factory_(std::move(factory)) {}

JitterCore::~JitterCore() { close(); }

void JitterCore::open(int outRate, int frameMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  outRate_ = outRate > 0 ? outRate : 8000;
  frameMs_ = frameMs > 0 ? frameMs : 20;
  if (jb_) jitter_buffer_destroy(jb_);
  jb_ = nullptr;
  decoder_ = Decoder{};
  payloadType_ = -1;
  hasData_ = false;
  fifo_.clear();
  lastFrame_.clear();
  resampler_.reset();
  stats_ = JitterStats{};
}

void JitterCore::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (jb_) jitter_buffer_destroy(jb_);
  jb_ = nullptr;
  decoder_ = Decoder{};
  payloadType_ = -1;
  hasData_ = false;
  fifo_.clear();
}

// Keeps the decoder and payload type, so a stream of the same type goes on without a rebuild;
// get() gives silence until the next accepted packet.
void JitterCore::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (jb_) jitter_buffer_reset(jb_);
  fifo_.clear();
  hasData_ = false;
}

void JitterCore::setDecoderLocked(int payloadType) {
  if (jb_) jitter_buffer_destroy(jb_);
  jb_ = nullptr;
  decoder_ = factory_ ? factory_(payloadType) : Decoder{};
  // Recorded even when no decoder was made, so further packets of this type are dropped in put()
  // without asking the factory again.
  payloadType_ = payloadType;
  resampler_.reset();
  lastFrame_.clear();
  if (!decoder_.codec) return;
  jb_ = jitter_buffer_init(decoder_.frameTicks);
  if (decoder_.sampleRate != outRate_) {
    const ResamplerPlugin* plugin = resampler_registry::get();
    if (!plugin) plugin = &speexdsp::resampler();
    resampler_ = plugin->create();
    if (resampler_ && resampler_->open(decoder_.sampleRate, outRate_, 3) != 0) resampler_.reset();
  }
}

bool JitterCore::put(const uint8_t* data, size_t size, const RtpHeader& header) {
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.packetsPut++;
  if (!data || size == 0 || size > kMaxPayload) {
    stats_.packetsDropped++;
    return false;
  }
  if (header.payloadType != payloadType_) {
    // A new payload type: what is buffered belongs to the old decoder.
    setDecoderLocked(header.payloadType);
    fifo_.clear();
  }
  if (!jb_) {
    stats_.packetsDropped++;
    return false;
  }
  JitterBufferPacket p{};
  // The cast only satisfies speexdsp's non-const field: with no destroy callback set,
  // jitter_buffer_put copies the bytes, and the caller keeps its buffer.
  p.data = const_cast<char*>(reinterpret_cast<const char*>(data));
  p.len = static_cast<spx_uint32_t>(size);
  p.timestamp = header.timestamp;
  p.span = static_cast<spx_uint32_t>(decoder_.frameTicks);
  p.sequence = header.sequence;
  jitter_buffer_put(jb_, &p);
  hasData_ = true;
  return true;
}

void JitterCore::appendResampledLocked(const int16_t* pcm, size_t samples) {
  if (!resampler_) {
    fifo_.insert(fifo_.end(), pcm, pcm + samples);
    return;
  }
  std::vector<int16_t>& out = resampled_;
  // 160 samples from 8000 to 16000 Hz give 320, plus 64 spare for rounding and samples the
  // resampler held back.
  const size_t room = samples * static_cast<size_t>(outRate_) / static_cast<size_t>(decoder_.sampleRate) + 64;
  if (out.size() < room) out.resize(room);
  size_t n = resampler_->process(pcm, samples, out.data(), room);
  fifo_.insert(fifo_.end(), out.begin(), out.begin() + static_cast<long>(n));
}

void JitterCore::produceFrameLocked() {
  // RTP ticks and PCM samples can run at different rates: 160 ticks at clock 8000 with 16000 Hz
  // PCM make 320 samples.
  size_t frameSamples = static_cast<size_t>(decoder_.frameTicks) * static_cast<size_t>(decoder_.sampleRate) /
                        static_cast<size_t>(decoder_.clockRate);
  std::vector<int16_t>& pcm = decoded_;
  const size_t room = std::max<size_t>(frameSamples * 6, 5760);
  if (pcm.size() < room) pcm.resize(room);
  char buf[kMaxPayload];
  JitterBufferPacket p{};
  p.data = buf;
  p.len = sizeof buf;
  spx_int32_t offset = 0;
  int rc = jitter_buffer_get(jb_, &p, decoder_.frameTicks, &offset);
  jitter_buffer_tick(jb_);
  // Stays -1 when the buffer has no packet for this step, which leads to concealment below. A
  // packet that fails to decode goes the same way and counts as both dropped and concealed.
  int n = -1;
  if (rc == JITTER_BUFFER_OK) {
    n = decoder_.codec->decode(reinterpret_cast<const uint8_t*>(buf), p.len, pcm.data(), pcm.size());
    if (n > 0) {
      stats_.framesDecoded++;
      concealRun_ = 0;
      lastFrame_.assign(pcm.begin(), pcm.begin() + n);
    } else {
      stats_.packetsDropped++;
    }
  }
  if (n <= 0) {
    stats_.framesConcealed++;
    n = decoder_.codec->conceal(pcm.data(), frameSamples);
    if (n <= 0) {
      // Repeat the last frame, fading a little more each time.
      ++concealRun_;
      // The first repeat plays at full gain, the second at 0.9, the tenth at 0.1, and from the
      // eleventh on it is silent.
      float gain = concealRun_ > 10 ? 0.f : 1.f - 0.1f * static_cast<float>(concealRun_ - 1);
      for (size_t i = 0; i < frameSamples; ++i)
        pcm[i] = lastFrame_.empty() ? 0 : static_cast<int16_t>(lastFrame_[i % lastFrame_.size()] * gain);
      n = static_cast<int>(frameSamples);
    }
  }
  appendResampledLocked(pcm.data(), static_cast<size_t>(n));
}

void JitterCore::get(int16_t* out, size_t samples) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasData_ || !jb_ || !decoder_.codec) {
    std::memset(out, 0, samples * sizeof(int16_t));
    return;
  }
  // Bounded: a decoder that yields nothing cannot spin here.
  for (int guard = 0; fifo_.size() < samples && guard < 16; ++guard) produceFrameLocked();
  // Fewer than `samples` may be ready if the loop hit its bound; the fill below pads with zeros.
  // Surplus stays queued: a 160-sample pull from a 320-sample frame leaves 160 for the next call.
  size_t n = std::min(samples, fifo_.size());
  std::copy(fifo_.begin(), fifo_.begin() + static_cast<long>(n), out);
  fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<long>(n));
  std::fill(out + n, out + samples, int16_t{0});
}

bool JitterCore::hasData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasData_;
}

int JitterCore::payloadType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return payloadType_;
}

JitterStats JitterCore::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace media
