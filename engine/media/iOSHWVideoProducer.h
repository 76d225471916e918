// The hardware H.264 path of the camera producer: frames go through the
// movie writer (iOSAssetReader) and come out as ready RTP payloads, which
// are handed to the stack's proxy video producer (ProxyVideoProducer::send).
// When the stack answers a payload with 1 (it wants a key frame), the
// reader starts a new file.
//
// Threads: pushFrame runs on the camera producer's sender queue, one call at
// a time; setFormat, setRotation and stop may come from any thread and are
// serialised with pushFrame by the producer's lock.
// Ownership: made by HWVideoProducer::createHWVideoProducer and owned
// (unique_ptr) by the NgnProxyVideoProducer of the call, which it lives and
// dies with; owns its iOSAssetReader.
#pragma once

#include <memory>
#include <mutex>

#include "platform/video/PixelBuffer.h"

class ProxyVideoProducer;
class iOSAssetReader;

// What the camera producer asks of a hardware encoder.
class VideoProducer {
 public:
  virtual ~VideoProducer() = default;
  // Frame size, frames per second, bit rate in kbit/s, profile (66, 77, 100).
  virtual void setFormat(int width, int height, int fps, int bitrate, int profile) = 0;
  // Rotation in degrees (0, 90, 180, 270).
  virtual void setRotation(int degrees) = 0;
  // Bytes of NAL payload read for this frame, or -1.
  virtual int pushFrame(const platform::video::SampleBuffer& sample) = 0;
  virtual void stop() = 0;
};

class HWVideoProducer {
 public:
  // A hardware producer sending through `producer` (not owned; it must
  // outlive the result).
  static std::unique_ptr<VideoProducer> createHWVideoProducer(ProxyVideoProducer* producer);
};

class iOSHWVideoProducer : public VideoProducer {
 public:
  // initWithProducer.
  explicit iOSHWVideoProducer(ProxyVideoProducer* producer);
  ~iOSHWVideoProducer() override;

  void setFormat(int width, int height, int fps, int bitrate, int profile) override;
  void setRotation(int degrees) override;
  int pushFrame(const platform::video::SampleBuffer& sample) override;
  void stop() override;

 private:
  ProxyVideoProducer* mProducer;
  std::mutex mSenderMutex;  // guards mReader and mRotation
  std::shared_ptr<iOSAssetReader> mReader;
  int mRotation = 0;
};
