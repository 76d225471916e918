#include "platform/PhotoAlbum.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace platform::album {

namespace {

std::mutex& albumMutex() {
  static std::mutex m;
  return m;
}

bool save(const std::filesystem::path& file, const char* what) {
  std::lock_guard<std::mutex> lock(albumMutex());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    platform::log::linef("album: no %s to save at %s", what, file.c_str());
    return false;
  }
  std::filesystem::path dir = folder();
  std::filesystem::create_directories(dir, ec);
  std::filesystem::path target = dir / file.filename();
  for (int n = 1; std::filesystem::exists(target, ec); ++n)
    target = dir / (file.stem().string() + "-" + std::to_string(n) + file.extension().string());
  if (!std::filesystem::copy_file(file, target, ec)) {
    platform::log::linef("album: cannot save %s: %s", file.c_str(), ec.message().c_str());
    // A copy the disk cut short is no picture: it does not stay in the album.
    std::error_code ignored;
    if (ec.value() != EEXIST) std::filesystem::remove(target, ignored);
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path folder() { return platform::paths::home() / "Media" / "DCIM"; }

bool saveImage(const std::filesystem::path& file) { return save(file, "picture"); }

bool saveVideo(const std::filesystem::path& file) { return save(file, "video"); }

std::vector<std::filesystem::path> contents() {
  std::lock_guard<std::mutex> lock(albumMutex());
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace platform::album
