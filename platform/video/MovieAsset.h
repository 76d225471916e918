// What the platform's asset reader tells of a movie file: its length and
// the picture at its start (the thumbnail of a stored movie), read with
// libavformat and libavcodec. Also writes short test-pattern movies with
// the movie writer, for the camera's movie mode and for tests.
//
// Threads: any thread; calls share nothing.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/ui/Image.h"

namespace platform::video {

struct MovieFacts {
  double durationSeconds = 0;
  // The first picture, turned as the track says; null when none decodes.
  platform::ui::ImagePtr firstFrame;
};

// Null when the file cannot be opened as a movie.
std::optional<MovieFacts> describeMovie(const std::filesystem::path& file);

// Writes a movie of `frames` test-pattern pictures (`width` x `height`), one
// every `frameSeconds`, so it lasts frames x frameSeconds. False when the
// writer fails.
bool writeTestMovie(const std::filesystem::path& file, int frames, double frameSeconds, int width = 64,
                    int height = 48);

}  // namespace platform::video
