// Internal to the picture picker: what its library shows.
#pragma once

#include <filesystem>
#include <vector>

namespace platform::video::picker {

// ".mov", ".mp4" or ".m4v", in any case.
bool isMovieFile(const std::filesystem::path& file);
// What the library offers, oldest first: the fixture a test named, else the
// album's movies (`movies`) or pictures (PNG and JPEG).
std::vector<std::filesystem::path> libraryFiles(bool movies);

}  // namespace platform::video::picker
