// File and folder helpers under the application's documents folder.
//
// Threads: any thread. Failures are logged once and reported through the
// result; nothing throws.
// Ownership: not instantiated (class operations).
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

  // Longest file name kept from the network, in bytes.
  static constexpr size_t kMaxNetworkFileName = 120;
  // A file name that came from the network (a link, a content disposition)
  // or goes out in an upload's filename="...": control characters (CR, LF,
  // tab, ...), quotes and path separators removed, cut to
  // kMaxNetworkFileName bytes on a UTF-8 boundary keeping a short extension.
  // Empty when nothing usable is left (a name of only dots included).
  static std::string sanitizeNetworkFileName(const std::string& name);
  // The file of an attachment: mediaFolder / <key> / name, where the key
  // (16 hex digits) comes from the attachment's URL (the provisional one of
  // a message being sent, the final one after), so attachments of different
  // messages never share a file even when their names agree; the name itself
  // stays readable.
  // Rows stored before kept their files flat (mediaFolder / name). Such a
  // file is used while the per-message one does not exist, provided it is
  // not older than the row (`rowStart`, seconds since 1970) by more than
  // kFlatFileSlack: nothing writes flat files any more, so a message that
  // arrives later never takes an older flat file of the same name for its own.
  static std::filesystem::path attachmentFile(const std::filesystem::path& mediaFolder, const std::string& mediaUrl,
                                              const std::string& name, double rowStart);
  static constexpr double kFlatFileSlack = 3600;
  // mediaFolder / <key> for the URL (no fallback): where a download of it goes.
  static std::filesystem::path attachmentFolder(const std::filesystem::path& mediaFolder, const std::string& mediaUrl);
  // Moves an attachment file, and its thumbnail ("<name>_thumb.png") when
  // there is one, into `folder` (created), keeping the names. False when
  // there is no file, or (logged) when it could not be moved; it then stays
  // where it was.
  static bool moveAttachment(const std::filesystem::path& file, const std::filesystem::path& folder);
};
