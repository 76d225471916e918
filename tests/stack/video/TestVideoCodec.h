// A trivial video codec for tests: a picture travels as its raw I420 bytes,
// cut into payloads of a 12-byte header (flags, picture number, size,
// offset) and a chunk. Key frames, the quantiser step and loss behave like
// a real codec's as the video session sees them: "action" 0 makes the next
// picture a key frame, 1 and 2 move the quantiser step, and after a lost
// packet the decoder answers -1 once and then drops pictures until a key
// frame arrives.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>

#include "stack/media/video/VideoCodec.h"

namespace testcodec {

inline constexpr size_t kHeader = 12;
enum Flags : uint8_t { kKey = 1, kFirst = 2, kLast = 4 };

// Process-wide counters the tests read.
struct Counters {
  std::atomic<int> keyFramesEncoded{0};
  std::atomic<int> picturesEncoded{0};
  std::atomic<int> keyFramesDecoded{0};
  std::atomic<int> picturesDecoded{0};
  std::atomic<int> qp{1};
  std::atomic<int> lastRotationSet{0};
  std::atomic<int> skipNext{0};  // pictures the encoder leaves out, as a rate control would
  void reset() {
    keyFramesEncoded = picturesEncoded = keyFramesDecoded = picturesDecoded = 0;
    skipNext = 0;
    qp = 1;
    lastRotationSet = 0;
  }
};

class TestVideoCodec : public media::VideoCodec {
 public:
  explicit TestVideoCodec(Counters* counters) : c_(counters) {}

  int open() override {
    opened_ = true;
    forceKey_ = true;
    return 0;
  }
  int close() override {
    opened_ = false;
    return 0;
  }

  int encode(const media::VideoPicture& picture) override {
    if (!opened_ || !picture.valid()) return 0;
    if (c_->skipNext > 0) {
      c_->skipNext--;
      pictureSkipped(static_cast<uint32_t>(90000 / fps()));
      return 0;
    }
    bool key = forceKey_.exchange(false);
    uint32_t number = ++encoded_;
    uint32_t duration = static_cast<uint32_t>(90000 / fps());
    size_t chunk = maxPayload() - kHeader;
    size_t total = picture.size;
    for (size_t off = 0; off < total; off += chunk) {
      size_t n = std::min(chunk, total - off);
      std::vector<uint8_t> p(kHeader + n);
      p[0] = static_cast<uint8_t>((key ? kKey : 0) | (off == 0 ? kFirst : 0) | (off + n == total ? kLast : 0));
      put32(&p[1], number);
      put16(&p[5], static_cast<uint16_t>(picture.width));
      put16(&p[7], static_cast<uint16_t>(picture.height));
      p[9] = static_cast<uint8_t>(off >> 16), p[10] = static_cast<uint8_t>(off >> 8), p[11] = static_cast<uint8_t>(off);
      std::memcpy(p.data() + kHeader, picture.data + off, n);
      sendRtp(p.data(), p.size(), duration, off + n == total);
    }
    c_->picturesEncoded++;
    if (key) c_->keyFramesEncoded++;
    return 0;
  }

  int decode(const uint8_t* payload, size_t size, const media::RtpHeader& header, media::VideoFrame* out) override {
    if (size < kHeader) return 0;
    if (haveSeq_ && header.sequence != static_cast<uint16_t>(lastSeq_ + 1)) broken_ = true;
    haveSeq_ = true;
    lastSeq_ = header.sequence;
    uint8_t flags = payload[0];
    uint32_t number = get32(payload + 1);
    int w = get16(payload + 5), h = get16(payload + 7);
    size_t off = static_cast<size_t>(payload[9]) << 16 | static_cast<size_t>(payload[10]) << 8 | payload[11];
    if (flags & kFirst) {
      picture_ = media::VideoFrame::make(media::PixelFormat::kI420, w, h);
      number_ = number;
      filled_ = 0;
      broken_ = false;
      key_ = flags & kKey;
    } else if (number != number_) {
      broken_ = true;
    }
    if (!broken_ && off == filled_ && off + size - kHeader <= picture_.data.size()) {
      std::memcpy(picture_.data.data() + off, payload + kHeader, size - kHeader);
      filled_ += size - kHeader;
    } else {
      broken_ = true;
    }
    if (!(flags & kLast)) return 0;
    bool whole = !broken_ && filled_ == picture_.data.size();
    if (whole && key_) keySeen_ = true;
    if (!whole || !keySeen_) {
      keySeen_ = keySeen_ && whole;
      if (asked_) return 0;
      asked_ = true;
      return -1;
    }
    asked_ = false;
    *out = std::move(picture_);
    setInSize(out->width, out->height);
    c_->picturesDecoded++;
    if (key_) c_->keyFramesDecoded++;
    return static_cast<int>(out->data.size());
  }

  int set(const std::string& key, int32_t value) override {
    if (!opened_) return -1;
    if (key == "action") {
      if (value == 0)
        forceKey_ = true;
      else if (value == 1)
        c_->qp = std::min(c_->qp + 1, 31);
      else if (value == 2)
        c_->qp = std::max(c_->qp - 1, 1);
      else
        return -1;
      return 0;
    }
    if (key == "rotation") {
      c_->lastRotationSet = value;
      return 0;
    }
    return -1;
  }

 private:
  static void put32(uint8_t* p, uint32_t v) {
    p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = static_cast<uint8_t>(v);
  }
  static void put16(uint8_t* p, uint16_t v) { p[0] = v >> 8, p[1] = static_cast<uint8_t>(v); }
  static uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  static int get16(const uint8_t* p) { return p[0] << 8 | p[1]; }

  Counters* c_;
  std::atomic<bool> forceKey_{true};
  uint32_t encoded_ = 0;
  // Decoder
  media::VideoFrame picture_;
  uint32_t number_ = 0;
  size_t filled_ = 0;
  bool key_ = false, broken_ = false, keySeen_ = false, asked_ = false, haveSeq_ = false;
  uint16_t lastSeq_ = 0;
};

}  // namespace testcodec
