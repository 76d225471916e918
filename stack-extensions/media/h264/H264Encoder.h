// The H.264 encoder of the program's codec: x264 through libavcodec, set up
// for live calls (tune "zerolatency", preset "superfast", no B pictures,
// parameter sets out of band so they can be sent in front of every IDR
// picture, slices of at most one RTP payload).
//
// Threads: one thread at a time (the video session's encoder lock), except
// setGlobalQuality, which may come from the RTP manager's thread.
// Ownership: a member of the H264Codec, living with it; owns its libavcodec
// context, frame and packet. H264EncoderSettings is a value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace media::h264 {

struct H264EncoderSettings {
  int width = 176;
  int height = 144;
  int fps = 15;
  int bitrate = 0;   // bit/s; 0 leaves x264's rate control to its defaults
  int profile = 66;  // 66 baseline, 77 main
  int level = 31;
  int bandwidthLevel = 0;  // only logged
  int sliceMaxSize = 900;  // bytes; slices that fit one RTP payload
};

class H264Encoder {
 public:
  H264Encoder() = default;
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // Opens (closing first when open). False, logged, when libavcodec has no
  // H.264 encoder or refuses the settings.
  bool open(const H264EncoderSettings& settings);
  void close();
  bool isOpen() const { return ctx_ != nullptr; }
  const H264EncoderSettings& settings() const { return settings_; }

  // SPS and PPS in Annex B form, as the encoder announced them at open.
  const std::vector<uint8_t>& globalHeader() const { return header_; }

  // Quality for the next pictures, in lambda units (QP x 118). x264 ignores
  // a per-picture quality while it keeps a bit rate, so under a bit-rate
  // target the quantiser level lowers that target instead: each level above
  // 1 takes about 11 % off (six levels halve it), as a quantiser step would.
  void setGlobalQuality(int quality) { quality_.store(quality); }

  // What the encoder aims at now: the target less the quantiser steps of
  // the bandwidth actions (0 without a target).
  int64_t currentRate() const;
  // A picture left out to keep the rate: the encoder's clock moves on.
  void skipPicture() { ++pts_; }

  struct Output {
    std::vector<uint8_t> data;  // Annex B
    bool key = false;
  };
  // Encodes one packed I420 picture of the opened size (chroma planes
  // (w+1)/2 x (h+1)/2). 4:2:0 H.264 has even sizes only: an odd width or
  // height is encoded one pixel larger, the last column or row repeated.
  // `intra` makes it an IDR picture. False on an encoder
  // error; true with empty data when the encoder held the picture back.
  bool encode(const uint8_t* i420, size_t size, bool intra, Output* out);

 private:
  // Gives the running encoder currentRate() when it changed.
  void applyRate();

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  H264EncoderSettings settings_;
  std::vector<uint8_t> header_;
  std::vector<uint8_t> padded_;  // even-sized copy of an odd-sized picture
  std::atomic<int> quality_{0};
  int64_t pts_ = 0;
};

}  // namespace media::h264
