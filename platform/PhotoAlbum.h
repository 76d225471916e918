// Our stand-in for the device's photo album: saved pictures and videos are
// copied into one folder under the application's home ("Media/DCIM"). The
// photo library a person picks from is that album and the desktop user's
// pictures folder (XDG).
//
// Threads: any thread; saves are serialised.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::album {

// The album's folder; made by the first save.
std::filesystem::path folder();
// Copies the picture (resp. video) into the album under its own file name,
// numbered when the name is taken. False, logged, when the file cannot be
// read or the copy fails; `why` (when given) then says why.
bool saveImage(const std::filesystem::path& file, std::string* why = nullptr);
bool saveVideo(const std::filesystem::path& file, std::string* why = nullptr);
// What the album holds, in name order.
std::vector<std::filesystem::path> contents();

// The user's pictures folder: $XDG_PICTURES_DIR, else the one named in
// user-dirs.dirs (what `xdg-user-dir PICTURES` reads), else ~/Pictures.
// Empty when there is no home.
std::filesystem::path picturesFolder();
// The photo library: the files of the pictures folder (not its subfolders)
// followed by the album's, each part in name order.
std::vector<std::filesystem::path> library();

}  // namespace platform::album
