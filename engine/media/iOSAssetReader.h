// Turns the movie writer into a live H.264 RTP source: every camera frame
// is appended to a scratch movie file, and the file is read back while it
// grows; each NAL unit found is packetised (single NAL unit packets of at
// most 900 bytes, or FU-A fragments) and handed to the packet handler, the
// parameter sets and the rotation SEI in front of every IDR picture.
//
// Files: <home>/tmp/part00 is written for one frame only, to learn the SPS
// and PPS from its finished movie header; then part01 and part02 alternate.
// A new file (which starts with a key frame) is begun when a key frame is
// asked for (forceIFrame) or when the file grows past bitrate x 4096 bytes
// at a frame number of the form 2 x framerate x k + 1. The old file is read
// until it is exhausted or, at the latest, 6 frames after the new one began.
//
// Threads: encodeFrame is called by one thread at a time (the camera
// producer's sender queue); setRotation and forceIFrame may come from any
// thread and only set flags the next encodeFrame reads.
// Ownership: made by iOSHWVideoProducer::setFormat and held (shared) by it
// until stop or the next format; owns its movie writer and the file mappings of
// one read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/MovieWriter.h"
#include "platform/video/PixelBuffer.h"

class iOSAssetReader {
 public:
  // One RTP payload: bytes, RTP duration (0 or the picture duration),
  // marker.
  using PacketHandler = std::function<void(const uint8_t* data, size_t size, unsigned duration, bool marker)>;

  static constexpr size_t kPacketSize = 900;

  // initWithWidth: frame size, target bit rate in kbit/s, frames per second
  // and H.264 profile (66, 77 or 100).
  iOSAssetReader(int width, int height, int bitrate, int framerate, int profile);
  ~iOSAssetReader();
  iOSAssetReader(const iOSAssetReader&) = delete;
  iOSAssetReader& operator=(const iOSAssetReader&) = delete;

  // Appends the frame to the current movie file and sends what can be read
  // back: the bytes of NAL units read, or -1 (the frame could not be
  // written, no file could be started, or the file could not be read).
  int encodeFrame(const platform::video::SampleBuffer& sample, const PacketHandler& handler);
  // Rotation in degrees (0, 90, 180, 270), signalled before the next picture.
  void setRotation(int degrees);
  // The next frame starts a new file, hence a key frame.
  void forceIFrame();

  // Output settings for the writer: the first candidate of the profile and
  // height that the writer accepts, or none.
  static std::optional<platform::video::VideoOutputSettings> getVideoSettings(int width, int height, int bitrate,
                                                                              int framerate, int profile);
  // An SEI NAL unit (user data unregistered) with that UUID and data.
  static std::vector<uint8_t> getSEIBufferForUUID(const uint8_t uuid[16], const uint8_t* data, size_t size);
  // The rotation SEI for `degrees`.
  static std::vector<uint8_t> getRotationSEI(int degrees);
  // Path of movie file `number`: <home>/tmp/part%02d.
  static std::filesystem::path getTempFile(int number);

  // Diagnostics (tests).
  int fileNumber() const { return fileNumber_; }
  int framesWritten() const { return frame_; }
  int framesEncoded() const { return encodedFrame_; }
  bool hasParameterSets() const { return !headerSPS_.empty() && !headerPPS_.empty(); }

  // Reads a whole movie file image as the reader reads its current file
  // (layout, parameter sets, units) and sends every unit; the bytes of
  // units read. Fuzzing drives the file parsing through this.
  static size_t scanFileForTesting(const uint8_t* data, size_t size, const PacketHandler& handler);
  // Sends one NAL unit as the reader does (tests drive the packetiser).
  void sendUnitForTesting(const uint8_t* unit, size_t size, bool marker, const PacketHandler& handler);

 private:
  struct Range {
    size_t location = 0;  // first byte of the unit in the mapped file
    size_t length = 0;    // 0: nothing to read now
    bool noData = false;  // nothing can be read from this file yet
  };
  struct Mapping;

  std::optional<std::filesystem::path> initVideoWriter();
  void closeVideoWriter();
  bool mapFile(const std::filesystem::path& path);
  Range readFile();
  Range readData();
  void readHeader(size_t position);
  void sendData(const uint8_t* unit, size_t size, bool marker);
  void send(const uint8_t* data, size_t size, unsigned duration, bool marker);

  const int width_, height_, bitrate_, framerate_, profile_;
  std::unique_ptr<platform::video::MovieWriter> videoWriter_;
  std::optional<std::filesystem::path> file_;
  std::optional<std::filesystem::path> newFile_;
  std::atomic<bool> initFile_{false};
  int fileNumber_ = 0;
  size_t offset_ = 0;
  int frame_ = 0;
  int newFileFrame_ = 0;
  int encodedFrame_ = 0;
  int firstAvailableFrame_ = -1;
  const unsigned duration_;
  std::atomic<bool> rotationChanged_{false};
  std::atomic<int> rotation_{0};
  int seiRotation_ = -1;
  // Files mapped during one encodeFrame call; the last one is being read.
  // Earlier ones stay mapped until the call ends, so a unit found in a file
  // that was left during the call is still readable when it is sent.
  std::vector<std::unique_ptr<Mapping>> mappings_;
  std::vector<uint8_t> headerSPS_, headerPPS_, headerSEI_;
  const PacketHandler* processPacket_ = nullptr;
};
