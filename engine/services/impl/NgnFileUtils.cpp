/*
 * Wraps std::filesystem for the engine and reports failures through results, using the error_code
 * overloads. Listing and creating folders take paths relative to the documents folder, while
 * deleting, moving and reading times use the path as given. Text from outside becomes a file name
 * through safeFileName(), which replaces characters, or sanitizeNetworkFileName(), which drops
 * them. Attachments live in a folder derived from their URL: attachmentFile() finds the file and
 * moveAttachment() brings it to another folder.
 */
#include "engine/services/impl/NgnFileUtils.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "engine/services/impl/NgnStringUtils.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

std::string NgnFileUtils::getDocumentDirectory() { return platform::paths::documents().string(); }

std::string NgnFileUtils::generateFilePathFromFileOrDirectory(const std::string& relativePath) {
  return getDocumentDirectory() + "/" + relativePath;
}

bool NgnFileUtils::isFileExist(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at a link itself, not its target, so a dangling link counts as existing
  // and deleteFileWithPath() still removes it.
  return fs::exists(fs::symlink_status(path, ec));
}

std::optional<std::vector<std::string>> NgnFileUtils::listFileInDirectory(const std::string& relativePath,
                                                                          bool /*directoriesOnly*/) {
  std::string full = generateFilePathFromFileOrDirectory(relativePath);
  platform::log::linef("listFileInDirectory %s", full.c_str());
  std::error_code ec;
  fs::directory_iterator it(full, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool NgnFileUtils::deleteFileWithPath(const std::string& path) {
  if (!isFileExist(path)) return true;
  platform::log::linef("deleteFileWithPath %s", path.c_str());
  std::error_code ec;
  fs::remove_all(path, ec);
  bool ok = !ec;
  platform::log::linef("deleteFileWithPath %i", ok ? 1 : 0);
  return ok;
}

bool NgnFileUtils::deleteAllFilesInDirectory(const std::string& path) {
  std::error_code ec;
  std::vector<std::string> names;
  // The names are collected before anything is deleted, because it is unspecified whether a
  // running directory iterator notices removed entries.
  for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  for (const auto& name : names) deleteFileWithPath(path + "/" + name);
  return true;
}

bool NgnFileUtils::moveFileFromSoure(const std::string& source, const std::string& destination) {
  std::error_code ec;
  // A rename does not copy, so a destination on another file system fails and the source stays. An
  // existing destination file is replaced.
  fs::rename(source, destination, ec);
  if (ec) {
    platform::log::linef("Unable to move file: %s", ec.message().c_str());
    return false;
  }
  platform::log::line("Move File successfully");
  return true;
}

bool NgnFileUtils::createDirectory(const std::string& relativePath) {
  std::string full = generateFilePathFromFileOrDirectory(relativePath);
  std::error_code ec;
  // Something that is already there counts as success only when it is a folder; a plain file of
  // that name gives false.
  if (fs::exists(full, ec)) return fs::is_directory(full, ec);
  if (!fs::create_directory(full, ec) || ec) {
    platform::log::linef("Create directory error: %s", ec ? ec.message().c_str() : "not created");
    return false;
  }
  return true;
}

bool NgnFileUtils::createDirectoryAndSubDirectory(const std::string& relativePath) {
  std::string prefix;
  bool ok = true;
  size_t start = 0;
  // Empty parts are skipped: "a//b/" creates "a", then "a/b". A leading slash is dropped the same
  // way, so the path stays relative.
  while (start <= relativePath.size()) {
    size_t slash = relativePath.find('/', start);
    size_t end = slash == std::string::npos ? relativePath.size() : slash;
    std::string part = relativePath.substr(start, end - start);
    if (!part.empty()) {
      prefix += prefix.empty() ? part : "/" + part;
      // createDirectory() stands before the &&, so deeper levels are still tried after a failure
      // while ok stays false.
      ok = createDirectory(prefix) && ok;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return ok;
}

platform::WallTime NgnFileUtils::getFileLastModified(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::chrono::system_clock::now();
  // The file clock may count from another epoch than the system clock, so the time is converted,
  // not just cast.
  return std::chrono::time_point_cast<platform::WallTime::duration>(fs::file_time_type::clock::to_sys(t));
}

std::string NgnFileUtils::safeFileName(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: as a signed char, UTF-8 bytes from 0x80 up would be negative, fall
  // below 0x20 and turn into "_".
  for (unsigned char c : text) {
    out.push_back(c == '/' || c == '\\' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
  }
  if (out.size() > 200) {
    // If byte 200 continues a character, the cut moves back to that character's first byte: a
    // three-byte character at 199 to 201 gives a cut of 199.
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    out.resize(cut);
  }
  if (out.find_first_not_of('.') == std::string::npos) return "_";
  return out;
}

std::filesystem::path NgnFileUtils::safePathInFolder(const std::filesystem::path& folder, const std::string& name) {
  return folder / safeFileName(name);
}

namespace {

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 character.
std::string cutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::string NgnFileUtils::sanitizeNetworkFileName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '`' || c == '/' || c == '\\') continue;
    out.push_back(static_cast<char>(c));
  }
  // Blanks at either end are invisible in a list and trouble in a shell.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  size_t first = out.find_first_not_of(' ');
  out.erase(0, first == std::string::npos ? out.size() : first);
  // Tested after the trimming, so " .. " is recognised as a name of only dots too.
  if (out.find_first_not_of('.') == std::string::npos) return {};
  if (out.size() <= kMaxNetworkFileName) return out;
  std::string extension;
  // The extension counts its dot and may have at most 16 bytes; a dot in first place does not
  // start one.
  if (auto dot = out.rfind('.'); dot != std::string::npos && dot > 0 && out.size() - dot <= 16)
    extension = out.substr(dot);
  // The stem gives way to the extension: a 200-byte name ending in ".jpeg" keeps at most 115 bytes
  // of stem plus 5, which makes 120.
  return cutUtf8(out.substr(0, out.size() - extension.size()), kMaxNetworkFileName - extension.size()) + extension;
}

std::filesystem::path NgnFileUtils::attachmentFolder(const std::filesystem::path& mediaFolder,
                                                     const std::string& mediaUrl) {
  return mediaFolder / NgnStringUtils::md5(mediaUrl).substr(0, 16);
}

std::filesystem::path NgnFileUtils::attachmentFile(const std::filesystem::path& mediaFolder,
                                                   const std::string& mediaUrl, const std::string& name,
                                                   double rowStart) {
  fs::path own = attachmentFolder(mediaFolder, mediaUrl) / name;
  std::error_code ec;
  // The file in the attachment's own folder wins. That path is also the answer when neither file
  // exists, so the result need not exist yet.
  if (fs::exists(own, ec)) return own;
  fs::path flat = mediaFolder / name;
  if (!fs::is_regular_file(flat, ec)) return own;
  auto written = std::chrono::time_point_cast<std::chrono::duration<double>>(
      fs::file_time_type::clock::to_sys(fs::last_write_time(flat, ec)));
  if (ec) return own;
  // With rowStart 10000 and a slack of 3600, a flat file written at 6400 is still accepted, while
  // one from 6399 is taken as another message's and the own path is returned.
  return written.time_since_epoch().count() + kFlatFileSlack >= rowStart ? flat : own;
}

bool NgnFileUtils::moveAttachment(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::error_code ec;
  // A file whose parent is already the target folder needs no move; this returns true without
  // looking at the disk.
  if (file.parent_path() == folder) return true;
  if (!fs::exists(file, ec)) return false;  // nothing to move
  fs::create_directories(folder, ec);
  // The rename overwrites ec, so a folder that could not be created shows up as a failed rename
  // here.
  fs::rename(file, folder / file.filename(), ec);
  if (ec) {
    platform::log::linef("moveAttachment: cannot move %s: %s", file.filename().c_str(), ec.message().c_str());
    return false;
  }
  fs::path thumb = file;
  // += appends without a separator, so "photo.jpg" gives "photo.jpg_thumb.png". The thumbnail
  // follows only after the file itself has moved, and its own failure does not change the result.
  thumb += "_thumb.png";
  if (fs::exists(thumb, ec)) fs::rename(thumb, folder / thumb.filename(), ec);  // rebuilt when missing
  return true;
}
