/*
 * Copies pictures and videos into one folder and lists what lies there. saveImage and saveVideo
 * both run through save, differing in just one word of its error text. The folder is worked out
 * anew from the environment at each use, so no state is kept between calls but a mutex. That mutex
 * covers a whole save and the listing in contents, so contents cannot show a copy this process is
 * still writing. library gets its first part through contents and adds the older folder itself.
 */
#include "platform/PhotoAlbum.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <mutex>
#include <system_error>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace platform::album {

namespace {

// Not recursive: code that holds it must not call contents or save, or the thread would wait for
// itself.
std::mutex& albumMutex() {
  static std::mutex m;
  return m;
}

bool save(const std::filesystem::path& file, const char* what, std::string* why) {
  std::lock_guard<std::mutex> lock(albumMutex());
  auto fail = [why](std::string reason) {
    // Logged before the move below, which may leave `reason` empty.
    platform::log::linef("album: %s", reason.c_str());
    if (why) *why = std::move(reason);
    return false;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return fail(std::string("no ") + what + " to save at " + file.string());
  std::filesystem::path dir = folder();
  std::filesystem::create_directories(dir, ec);
  // The test is on `ec`, not on the result, since create_directories also returns false when the
  // folder already exists.
  if (ec) return fail("cannot make the album " + dir.string() + ": " + ec.message());
  std::filesystem::path target = dir / file.filename();
  // With cat.jpg and cat-1.jpg present, cat.jpg is saved as cat-2.jpg. Holding the lock from here
  // through the copy keeps two saves from choosing one name.
  for (int n = 1; std::filesystem::exists(target, ec); ++n)
    target = dir / (file.stem().string() + "-" + std::to_string(n) + file.extension().string());
  if (!std::filesystem::copy_file(file, target, ec)) {
    // A copy the disk cut short is no picture: it does not stay in the album.
    std::error_code ignored;
    // EEXIST means another program made the target after the check above; that file is not ours to
    // remove.
    if (ec.value() != EEXIST) std::filesystem::remove(target, ignored);
    return fail("cannot save " + file.filename().string() + " in " + dir.string() + ": " + ec.message());
  }
  return true;
}

}  // namespace

namespace {
// Where saves went before they went to the pictures folder; what is there
// stays in the library.
std::filesystem::path earlierFolder() { return platform::paths::home() / "Media" / "DCIM"; }
}  // namespace

std::filesystem::path folder() {
  std::filesystem::path pictures = picturesFolder();
  return pictures.empty() ? earlierFolder() : pictures;
}

bool saveImage(const std::filesystem::path& file, std::string* why) { return save(file, "picture", why); }

bool saveVideo(const std::filesystem::path& file, std::string* why) { return save(file, "video", why); }

namespace {

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // A missing folder gives an empty list, and an error on the way ends the listing with what was
  // found so far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so an entry that cannot be examined is skipped without ending the
    // loop.
    std::error_code kind;
    if (it->is_regular_file(kind)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The value of XDG_PICTURES_DIR in a user-dirs.dirs file: "$HOME/..." or an
// absolute path, in double quotes (the only forms the file may hold).
std::filesystem::path fromUserDirs(const std::filesystem::path& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_PICTURES_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    auto close = value.find('"');
    if (close == std::string::npos) return {};
    value.resize(close);
    // With home /home/u, "$HOME/Pics" becomes /home/u/Pics.
    if (value.rfind("$HOME", 0) == 0) return std::filesystem::path(home + value.substr(5));
    if (!value.empty() && value[0] == '/') return value;
    return {};
  }
  return {};
}

}  // namespace

std::filesystem::path picturesFolder() {
  if (const char* dir = std::getenv("XDG_PICTURES_DIR"); dir && *dir == '/') return dir;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  std::filesystem::path config = std::filesystem::path(home) / ".config";
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  std::filesystem::path named = fromUserDirs(config / "user-dirs.dirs", home);
  // A pictures folder set to the home itself means none is set.
  if (!named.empty() && named != std::filesystem::path(home) && named != std::filesystem::path(home) / "") return named;
  return std::filesystem::path(home) / "Pictures";
}

std::vector<std::filesystem::path> contents() {
  std::lock_guard<std::mutex> lock(albumMutex());
  return filesIn(folder());
}

std::vector<std::filesystem::path> library() {
  std::vector<std::filesystem::path> out = contents();
  std::error_code ec;
  // Without a home both are the same folder, whose files would otherwise be listed twice.
  if (!std::filesystem::equivalent(folder(), earlierFolder(), ec)) {
    std::vector<std::filesystem::path> earlier = filesIn(earlierFolder());
    out.insert(out.end(), earlier.begin(), earlier.end());
  }
  return out;
}

}  // namespace platform::album
