// Video codecs of the media layer: one VideoCodec object holds the encoder
// and the decoder of one stream, between raw pictures (VideoFrame) and RTP
// payloads. A VideoCodecPlugin describes a codec as SDP announces it and
// makes instances; the video codec registry holds the plug-ins the stack may
// offer, highest priority first.
//
// How the video session drives a codec:
//  - it sets the settings below (sizes, frame rate, bit rate, bandwidth
//    level, MTU), installs the RTP and information callbacks, and opens it;
//  - encode() takes one I420 picture of the output size; the codec splits
//    what it produced into RTP payloads sized by maxPayload() (each codec
//    says how) and
//    hands each to the RTP callback with the picture's duration (90 kHz
//    ticks) and the marker on the last payload of the picture;
//  - decode() takes the RTP payloads of the incoming stream one at a time,
//    in sequence order, with their RTP header (the jitter buffer has already
//    put them in order and gathered whole pictures); the codec reassembles
//    a picture and, at the payload with the marker, decodes it;
//  - set() carries the session's run-time parameters: "action" 0 asks for a
//    key frame at the next picture, 1 raises the quantiser one step (lower
//    quality, fewer bits), 2 lowers it one step; "rotation" (degrees).
//
// Rotation: a codec that carries the camera rotation in its own stream says
// so with signalsRotation(); the session then gives it upright-agnostic
// pictures and the producer's rotation through setRotation(), and its
// decoder delivers pictures already turned upright. For other codecs the
// session rotates the pictures itself before encoding.
//
// Threads: encode, open/close and the setters are called under the
// session's encoder lock; decode under the session's decode lock, so the
// encoder and decoder halves of one codec run at the same time on their own
// threads (a codec keeps their state apart). set() with "action" may
// arrive from the RTP manager's thread without a lock, so a codec keeps
// what it touches (key-frame flag, quantiser step) in atomics.
// Ownership: an instance is shared by its VideoSession (encoder, decoders by
// payload type) and lives as long as the session keeps it; plug-ins are static
// objects that live for the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stack/media/Rtp.h"
#include "stack/media/video/VideoFrame.h"

namespace media {

class VideoCodec {
 public:
  // One RTP payload: bytes, size, duration of the picture in 90 kHz ticks,
  // marker (last payload of a picture). Returns what the session's sending
  // path returns: 1 when the peer wants a key frame, 0 when sent, negative
  // when sending failed.
  using RtpCallback = std::function<int(const uint8_t* data, size_t size, uint32_t duration, bool marker)>;
  // Information from the codec; type kInfoKeyFrameNeeded: decoding failed
  // and the peer should send a key frame.
  using InfoCallback = std::function<void(int type)>;
  // A picture the encoder left out to keep to its bit rate: its time passes
  // all the same (the session moves the RTP clock on by `duration`, 90 kHz
  // ticks), so the next picture is stamped when it was taken.
  using SkipCallback = std::function<void(uint32_t duration)>;
  static constexpr int kInfoKeyFrameNeeded = 0;
  // Pictures waiting in the session's jitter buffer behind the one being
  // decoded (a decoder that falls behind may skip to the next key frame).
  using PendingProbe = std::function<size_t()>;

  virtual ~VideoCodec() = default;

  // Opens encoder and decoder with the settings below; 0 or negative.
  virtual int open() = 0;
  // 0; closing a closed codec is harmless.
  virtual int close() = 0;
  bool opened() const { return opened_; }

  // Encodes one I420 picture of the output size, read where it lies. Output
  // leaves through the RTP callback. 0 (also when nothing was produced or
  // the picture was refused), negative only for a codec that cannot encode
  // at all.
  virtual int encode(const VideoPicture& picture) = 0;

  // Takes one RTP payload of the incoming stream. Returns the bytes of the
  // decoded picture written into `out` (an I420 picture, rotated upright
  // when the codec signals rotation), 0 when nothing was decoded yet, or -1
  // when the peer must send a key frame.
  virtual int decode(const uint8_t* payload, size_t size, const RtpHeader& header, VideoFrame* out) = 0;
  // decode(), with the picture handed back as it lies: `out` points into the
  // decoder's own buffers (valid until its next call or close) or, for a
  // codec that turns or converts pictures, into `scratch`. By default the
  // picture is decoded into `scratch`.
  virtual int decodeInPlace(const uint8_t* payload, size_t size, const RtpHeader& header, VideoFrame* scratch,
                            VideoPlanes* out) {
    const int rc = decode(payload, size, header, scratch);
    if (rc > 0) *out = VideoPlanes(*scratch);
    return rc;
  }

  // Run-time parameter; 0 when taken, -1 when refused (unknown key or
  // value, or the codec is not open).
  virtual int set(const std::string& key, int32_t value) = 0;

  // True when the encoder carries the rotation in its stream and the
  // decoder turns pictures upright itself.
  virtual bool signalsRotation() const { return false; }

  // SDP: whether a remote "fmtp" (or other attribute) value suits this
  // codec, and the value of our own attribute ("" for none).
  virtual bool sdpAttMatch(const std::string& name, const std::string& value) {
    (void)name, (void)value;
    return true;
  }
  virtual std::string sdpAttGet(const std::string& name) {
    (void)name;
    return "";
  }
  // Rank of a remote "fmtp" among payload types of this codec offered with
  // different parameters: the highest is used (and answered) first.
  virtual int sdpPreference(const std::string& fmtp) const {
    (void)fmtp;
    return 0;
  }

  // Settings (read by open and by encode; the session writes them under its
  // encoder lock). Output: the size pictures are encoded at. Input: the
  // size of the decoded pictures (the decoder's thread updates it while the
  // session reads it: atomic).
  void setOutSize(int width, int height) { outWidth_ = width, outHeight_ = height; }
  int outWidth() const { return outWidth_; }
  int outHeight() const { return outHeight_; }
  void setInSize(int width, int height) { inWidth_ = width, inHeight_ = height; }
  int inWidth() const { return inWidth_; }
  int inHeight() const { return inHeight_; }
  void setFps(int fps) { fps_ = fps > 0 ? fps : 15; }
  int fps() const { return fps_; }
  // Bit-rate field in units of 100 bit/s (the target is field x 100 bit/s).
  void setBitrateField(int field) { bitrateField_ = field; }
  int bitrateField() const { return bitrateField_; }
  int targetBitrate() const { return bitrateField_ * 100; }
  void setBandwidthLevel(int level) { bandwidthLevel_ = level; }
  int bandwidthLevel() const { return bandwidthLevel_; }
  // Largest RTP payload the packetiser may produce.
  void setMaxPayload(size_t bytes) { maxPayload_ = bytes; }
  size_t maxPayload() const { return maxPayload_; }
  // Camera rotation to signal (degrees: 0, 90, 180, 270).
  void setRotation(int degrees) { rotation_ = degrees; }
  int rotation() const { return rotation_; }

  void setRtpCallback(RtpCallback cb) { rtpCb_ = std::move(cb); }
  void setInfoCallback(InfoCallback cb) { infoCb_ = std::move(cb); }
  void setSkipCallback(SkipCallback cb) { skipCb_ = std::move(cb); }
  void setPendingProbe(PendingProbe probe) { pendingProbe_ = std::move(probe); }

 protected:
  // For the codec's own use.
  int sendRtp(const uint8_t* data, size_t size, uint32_t duration, bool marker) {
    return rtpCb_ ? rtpCb_(data, size, duration, marker) : 0;
  }
  void info(int type) {
    if (infoCb_) infoCb_(type);
  }
  void pictureSkipped(uint32_t duration) {
    if (skipCb_) skipCb_(duration);
  }
  size_t pendingPictures() const { return pendingProbe_ ? pendingProbe_() : 0; }

  std::atomic<bool> opened_{false};

 private:
  int outWidth_ = 176, outHeight_ = 144;
  std::atomic<int> inWidth_{176}, inHeight_{144};
  int fps_ = 15;
  int bitrateField_ = 0;
  int bandwidthLevel_ = 0;
  size_t maxPayload_ = 900;
  std::atomic<int> rotation_{0};
  RtpCallback rtpCb_;
  InfoCallback infoCb_;
  SkipCallback skipCb_;
  PendingProbe pendingProbe_;
};

struct VideoCodecPlugin {
  const char* description;
  const char* name;     // SDP encoding name ("H264", "VP8")
  uint8_t payloadType;  // as offered (dynamic types are answered as the peer numbers them)
  int rtpClockRate;     // 90000
  int defaultWidth, defaultHeight, defaultFps;
  int profile;                                          // codec-specific (H.264: 66 base, 77 main); 0 none
  std::function<std::unique_ptr<VideoCodec>()> create;  // empty: not available here
};

namespace video_codec_registry {
// Registers `plugin` at `priority` (clamped to the end; -1 appends). A
// plug-in already present moves. Returns 0, -1 for a null plug-in.
int add(const VideoCodecPlugin* plugin, int priority = -1);
// Returns 0, -1 when it was not registered.
int remove(const VideoCodecPlugin* plugin);
bool contains(const VideoCodecPlugin* plugin);
// The registered plug-ins, highest priority first.
std::vector<const VideoCodecPlugin*> all();
void clear();
}  // namespace video_codec_registry

}  // namespace media
