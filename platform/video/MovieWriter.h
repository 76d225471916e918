// The movie writer: writes camera pictures as H.264 (libx264 through
// libavcodec) into a QuickTime movie (libavformat's "mov" muxer), with the
// behaviour of the platform's asset writer that live readers rely on:
//
// - the file grows while it is written: "ftyp" (20 bytes), "wide" (8), then
//   "mdat" at offset 28 whose size field stays 0 until finishWriting();
// - every picture's NAL units (32-bit big-endian length, then the unit) are
//   in the file when appendPixelBuffer returns;
// - finishWriting() fills in the "mdat" size and appends the "moov" with the
//   "avcC" record (SPS and PPS);
// - every file begins with a key frame, and pictures are never reordered.
//
// Threads: one writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/video/PixelBuffer.h"

namespace platform::video {

// Profile-level names of the output settings.
inline constexpr char kProfileLevelH264Baseline30[] = "H264_Baseline_3_0";
inline constexpr char kProfileLevelH264Baseline31[] = "H264_Baseline_3_1";
inline constexpr char kProfileLevelH264Baseline41[] = "H264_Baseline_4_1";
inline constexpr char kProfileLevelH264Main30[] = "H264_Main_3_0";
inline constexpr char kProfileLevelH264Main31[] = "H264_Main_3_1";
inline constexpr char kProfileLevelH264Main41[] = "H264_Main_4_1";
inline constexpr char kProfileLevelH264High40[] = "H264_High_4_0";

struct VideoOutputSettings {
  int width = 0, height = 0;
  int averageBitRate = 0;       // bit/s
  int maxKeyFrameInterval = 0;  // frames
  std::string profileLevel;     // one of the names above
  bool allowFrameReordering = false;
  int expectedFrameRate = 15;
};

enum class WriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

class MovieWriter {
 public:
  // A writer for a new movie at `path` (nothing is written before
  // startWriting). Null, with `error`, when the folder does not exist.
  static std::unique_ptr<MovieWriter> create(const std::filesystem::path& path, std::string* error = nullptr);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Whether the writer can encode with these settings: a known profile
  // level whose frame-size limit holds the picture, even sides, positive
  // bit rate and key-frame interval.
  static bool canApplyOutputSettings(const VideoOutputSettings& settings);
  // The one video input; false when it cannot be added (settings refused,
  // already added, or writing has started).
  bool addInput(const VideoOutputSettings& settings);
  // Opens the file and writes the header; false (status Failed) on error.
  bool startWriting();
  // The time (of the sample buffers) at which the movie starts.
  void startSessionAtSourceTime(int64_t presentationTimeUs);
  bool isReadyForMoreMediaData() const;
  // Encodes and writes one picture (converted when not NV12); false (status
  // Failed for an encoder or disk error) when it is not written. A failure
  // once the file is open (a full disk) removes the unfinished file: without
  // its header it is no movie.
  bool appendPixelBuffer(const PixelBuffer& buffer, int64_t presentationTimeUs);
  // Writes the rest and closes the file; false when it was not writing, or
  // (status Failed, file removed) when the disk refused the rest.
  bool finishWriting();
  // Stops and closes the file as it is.
  void cancelWriting();

  WriterStatus status() const { return status_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Impl;
  explicit MovieWriter(std::filesystem::path path);
  bool fail(const std::string& why);
  bool writePackets();

  std::filesystem::path path_;
  std::unique_ptr<Impl> impl_;
  WriterStatus status_ = WriterStatus::Unknown;
  std::string error_;
};

}  // namespace platform::video
