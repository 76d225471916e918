// The program's H.264 codec, registered twice: "H264" base profile on payload
// type 104 and main profile on 105. It encodes with x264 (through libavcodec)
// and decodes with libavcodec, and beyond a plain codec it
//  - sends SPS, PPS and the rotation SEI in front of every IDR picture, so a
//    receiver can start decoding and turn the pictures upright;
//  - reads the rotation SEI of the incoming stream and delivers decoded
//    pictures already turned;
//  - takes new size, frame-rate and bit-rate settings at the next point where
//    a key frame is due anyway (reopening the encoder costs one);
//  - keeps to its bit rate: x264's rate control with a one-second buffer,
//    and pictures left out when even its coarsest quantiser sends more (the
//    session's RTP clock still moves on for them);
//  - steps its quantiser on the session's bandwidth actions and makes an IDR
//    picture on request ("action" 0, 1, 2);
//  - drops what cannot be decoded after packet loss and says when the peer
//    must send a key frame.
// Packets: RFC 6184 single NAL unit payloads of up to maxPayload() - 1
// bytes, longer units as FU-A fragments carrying up to maxPayload() bytes of
// the unit each (so payloads of up to maxPayload() + 2 bytes). Every
// payload carries the picture duration; SPS, PPS, the rotation SEI and the
// last payload of a picture carry the marker, the timing the hardware
// producer uses.
//
// Threads: as VideoCodec says. set("action", ...) may come from the RTP
// manager's thread at any time; it only touches atomics.
// Ownership: made by its plug-in and shared by the VideoSession that uses it as
// encoder or decoder; owns its encoder, decoder and assembler.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "stack-extensions/media/h264/H264Decoder.h"
#include "stack-extensions/media/h264/H264Encoder.h"
#include "stack/media/video/VideoCodec.h"
#include "stack/media/video/codecs/H264Packetizer.h"

namespace media {

class H264Codec : public VideoCodec {
 public:
  // `profile` 66 (base) or 77 (main).
  explicit H264Codec(int profile);
  ~H264Codec() override;

  int open() override;
  int close() override;
  int encode(const VideoPicture& picture) override;
  int decode(const uint8_t* payload, size_t size, const RtpHeader& header, VideoFrame* out) override;
  // "action" 0: IDR at the next picture; 1: quantiser one step up (at most
  // 31); 2: one step down (at least 1). "rotation": accepted, no effect (the
  // encoder reads the rotation the session sets with setRotation). Refused
  // while closed and for anything else.
  int set(const std::string& key, int32_t value) override;
  bool signalsRotation() const override { return true; }
  bool sdpAttMatch(const std::string& name, const std::string& value) override;
  std::string sdpAttGet(const std::string& name) override;
  // Packetization mode 1 before 0.
  int sdpPreference(const std::string& fmtp) const override;

  int profile() const { return profile_; }
  int level() const { return level_; }
  int packetizationMode() const { return packetizationMode_; }
  int qpLevel() const { return qpLevel_.load(); }
  // Rotation code (0 to 3) of the last rotation SEI received.
  int receivedRotation() const { return rotationCode_; }
  // Pictures encoded since the encoder was last opened.
  uint64_t pictureCount() const { return pictureCount_; }
  // Encoder reopenings so far (for tests and logs).
  int encoderOpenings() const { return encoderOpenings_; }

  // RTP time of one picture at `fps` (90 kHz clock, 90090 / fps).
  static uint32_t pictureDuration(int fps);

 private:
  bool openEncoder();
  bool keyFrameDue(uint64_t count, int fps) const;
  // Sends every NAL unit of an Annex B buffer; the marker on the last one.
  void sendBuffer(const uint8_t* data, size_t size, uint32_t duration);
  int giveUpPicture();
  // Drops the rest of the current picture; returns `result`.
  int discardPicture(uint32_t timestamp, int result);

  const int profile_;
  const int level_ = 31;
  int packetizationMode_ = 0;
  bool modeNegotiated_ = false;  // a remote fmtp was matched
  std::atomic<int> qpLevel_{1};
  std::atomic<bool> forceIdr_{false};

  // Encoder half.
  h264::H264Encoder encoder_;
  uint64_t pictureCount_ = 0;
  uint64_t lastIdr_ = 0;
  std::optional<uint64_t> changeMark_;
  int encoderOpenings_ = 0;
  // Bits sent beyond the rate so far (drained by the rate each picture); a
  // picture is left out while they exceed kMaxDebtSeconds of the rate.
  double debtBits_ = 0;
  static constexpr double kMaxDebtSeconds = 0.5;

  // Decoder half.
  h264::H264Decoder decoder_;
  h264::AnnexBAssembler assembler_;
  bool havePrevious_ = false;
  uint16_t lastSeq_ = 0;
  uint32_t lastTimestamp_ = 0;
  // Timestamp of a picture given up after a loss: its remaining packets are
  // dropped instead of being decoded into a damaged picture.
  std::optional<uint32_t> discardTimestamp_;
  bool keyFrameSeen_ = false;
  bool firstPLogged_ = false;
  bool askAfterLoss_ = false;  // a picture was lost while decoding went well
  int rotationCode_ = 0;
};

namespace codecs {
// Plug-ins of the program's H.264 codec: base profile (104) and main (105).
const VideoCodecPlugin& h264Base();
const VideoCodecPlugin& h264Main();
}  // namespace codecs

}  // namespace media
