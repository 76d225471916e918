// File and folder helpers under the application's documents folder.
//
// Threads: any thread. Failures are logged once and reported through the
// result; nothing throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

class NgnFileUtils {
 public:
  // The documents folder (platform::paths::documents()).
  static std::string getDocumentDirectory();
  // documents folder + "/" + relative path.
  static std::string generateFilePathFromFileOrDirectory(const std::string& relativePath);
  // True when a file or folder exists at the absolute path.
  static bool isFileExist(const std::string& path);
  // Entry names of documents folder + relative path, sorted; nullopt when the
  // folder cannot be read. `directoriesOnly` has no effect (kept for callers).
  static std::optional<std::vector<std::string>> listFileInDirectory(const std::string& relativePath,
                                                                     bool directoriesOnly = false);
  // True when nothing exists at the path afterwards (folders are removed
  // with their contents).
  static bool deleteFileWithPath(const std::string& path);
  // Deletes every entry of the folder; always true.
  static bool deleteAllFilesInDirectory(const std::string& path);
  static bool moveFileFromSoure(const std::string& source, const std::string& destination);
  // Creates documents folder + relative path when nothing exists there (its
  // parent must exist). True when the folder exists afterwards.
  static bool createDirectory(const std::string& relativePath);
  // Creates each level of a "/"-separated relative path in turn.
  static bool createDirectoryAndSubDirectory(const std::string& relativePath);
  // Modification time of the item; now when nothing exists there.
  static platform::WallTime getFileLastModified(const std::string& path);

  // A file name made from remote or user text (profile names, user ids,
  // cookies) that stays inside its folder: every "/", "\", control
  // character and NUL becomes "_", and a name of only dots (".", "..") or an
  // empty name becomes "_". At most 200 bytes.
  static std::string safeFileName(const std::string& text);
  // folder / safeFileName(name).
  static std::filesystem::path safePathInFolder(const std::filesystem::path& folder, const std::string& name);
};
