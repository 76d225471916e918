// Our stand-in for the device's photo album: saved pictures and videos are
// copied into one folder under the application's home ("Media/DCIM").
//
// Threads: any thread; saves are serialised.
#pragma once

#include <filesystem>
#include <vector>

namespace platform::album {

// The album's folder; made by the first save.
std::filesystem::path folder();
// Copies the picture (resp. video) into the album under its own file name,
// numbered when the name is taken. False, logged, when the file cannot be
// read or the copy fails.
bool saveImage(const std::filesystem::path& file);
bool saveVideo(const std::filesystem::path& file);
// What the album holds, in name order.
std::vector<std::filesystem::path> contents();

}  // namespace platform::album
