// Size, free and used space of the file system that holds the application's
// home, as byte counts and as short texts ("1.50 GB"). The start-up check
// compares the free figure with its low-disk threshold.
//
// Threads: any thread. setFiguresForTesting is for tests, before the
// figures are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class diskInfo {
 public:
  struct Figures {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
  };

  // Byte counts as doubles, exact to the byte: a count one byte under a
  // threshold stays under it. 0 (and a log line) when the file system
  // cannot be read.
  static double totalDiskSpaceInBytes();
  static double freeDiskSpaceInBytes();
  // Total minus free, truncated to a whole number.
  static double usedDiskSpaceInBytes();
  // The same through memoryFormatter.
  static std::string totalDiskSpace();
  static std::string freeDiskSpace();
  static std::string usedDiskSpace();
  // "%.2f GB" of bytes / 2^30 when that is at least 1, else "%.2f MB" of
  // bytes / 2^20 when that is at least 1, else "%.2f bytes".
  static std::string memoryFormatter(int64_t bytes);

  // Figures to report instead of the file system's; nullopt reads the file
  // system again.
  static void setFiguresForTesting(std::optional<Figures> figures);
};
