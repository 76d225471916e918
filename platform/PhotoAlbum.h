// Our stand-in for the device's photo album: saved pictures and videos are
// copied into the desktop user's pictures folder (XDG), where the person
// finds them (the application's "Media/DCIM" only without a home). The photo
// library a person picks from is that folder, followed by what earlier
// saves left in "Media/DCIM".
//
// Threads: any thread; saves are serialised.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::album {

// The album's folder: the pictures folder; made by the first save.
std::filesystem::path folder();
// Copies the picture (resp. video) into the album under its own file name,
// numbered when the name is taken. False, logged, when the file cannot be
// read or the copy fails; `why` (when given) then says why.
bool saveImage(const std::filesystem::path& file, std::string* why = nullptr);
bool saveVideo(const std::filesystem::path& file, std::string* why = nullptr);
// The files the album's folder holds, in name order.
std::vector<std::filesystem::path> contents();

// The user's pictures folder: $XDG_PICTURES_DIR, else the one named in
// user-dirs.dirs (what `xdg-user-dir PICTURES` reads), else ~/Pictures.
// Empty when there is no home.
std::filesystem::path picturesFolder();
// The photo library: the files of the album's folder (not its subfolders)
// followed by those earlier saves left in the application's "Media/DCIM",
// each part in name order.
std::vector<std::filesystem::path> library();

}  // namespace platform::album
