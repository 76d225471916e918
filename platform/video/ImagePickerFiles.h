// Internal to the picture picker: what its library shows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::video::picker {

// ".mov", ".mp4" or ".m4v", in any case.
bool isMovieFile(const std::filesystem::path& file);
// What the library offers, oldest first: the fixture a test named, else the
// album's movies (`movies`) or pictures (PNG and JPEG).
std::vector<std::filesystem::path> libraryFiles(bool movies);
// Why a picture cannot be picked, in a person's words: too large, or not a
// PNG or JPEG that can be read (damaged, cut short). `brief` is the few
// words a grid cell has room for.
std::string whyUnreadable(const std::filesystem::path& file, bool brief);

}  // namespace platform::video::picker
