// Internal to platform/video: the pictures of a movie file in order, read
// with libavformat and libavcodec and turned into BGRA (scaled down to at
// most kMaxWidth pixels across), each with its time in the movie.
//
// Threads: one thread at a time (the player's, the main thread).
// Ownership: the player owns its reader; the reader owns the file's
// demuxer, decoder and scaler.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Image.h"

namespace platform::video {

class MovieFrames {
 public:
  static constexpr int kMaxWidth = 1280;
  struct Picture {
    std::vector<uint8_t> bgra;  // width x 4 bytes per row, opaque
    int width = 0, height = 0;
    double seconds = 0;  // when it is shown, from the movie's start
  };

  // Null (with `error`) when the file is no movie or has no picture track.
  static std::unique_ptr<MovieFrames> open(const std::filesystem::path& file, std::string* error);
  ~MovieFrames();
  MovieFrames(const MovieFrames&) = delete;
  MovieFrames& operator=(const MovieFrames&) = delete;

  // Seconds the movie lasts (0 when the file does not say).
  double duration() const { return duration_; }
  // How the track asks its pictures to be turned.
  platform::ui::Image::Orientation orientation() const { return orientation_; }
  // The last picture due at `seconds` (the ones before it are passed
  // over, at most `most` of them), or none when none is due yet or the
  // pictures have ended (a decoding error ends them, logged).
  std::optional<Picture> nextUpTo(double seconds, int most = 240);
  // Every picture has been handed out.
  bool atEnd() const { return ended_ && held_.empty(); }
  // Back to the picture shown at `seconds` (nextUpTo(seconds) gives the last
  // picture at or before it); false when the file cannot be sought.
  bool seek(double seconds);

 private:
  struct Av;
  MovieFrames();
  bool decodeOne(Picture& out);
  std::unique_ptr<Av> av_;
  double duration_ = 0;
  platform::ui::Image::Orientation orientation_ = platform::ui::Image::Orientation::Up;
  bool ended_ = false;
  std::deque<Picture> held_;  // read ahead by a seek
};

}  // namespace platform::video
