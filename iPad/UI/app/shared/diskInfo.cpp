/*
 * Reports disk figures from a new statvfs call on each query, unless setFiguresForTesting has set
 * replacements. readFigures is the one source: the byte getters convert its counts to double, and
 * the text getters pass those through memoryFormatter. g_mutex guards only the replacement
 * figures.
 */
#include "iPad/UI/app/shared/diskInfo.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

std::mutex g_mutex;
std::optional<diskInfo::Figures> g_figures;

diskInfo::Figures readFigures() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_figures) return *g_figures;
  }
  // The lock is already released here, so a slow file system call does not hold up other threads.
  std::string home = platform::paths::home().string();
  struct statvfs fs {};
  if (::statvfs(home.c_str(), &fs) != 0) {
    platform::log::linef("diskInfo: cannot read the file system of %s: %s", home.c_str(), std::strerror(errno));
    return {};
  }
  // Block counts are in units of f_frsize; f_bsize stands in when that is 0. Widening before the
  // multiplication avoids overflow where the counts are 32-bit.
  uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  // Free to the application, as the platform reports it: blocks an
  // unprivileged user may take.
  return diskInfo::Figures{uint64_t(fs.f_blocks) * unit, uint64_t(fs.f_bavail) * unit};
}

}  // namespace

double diskInfo::totalDiskSpaceInBytes() { return double(readFigures().totalBytes); }

double diskInfo::freeDiskSpaceInBytes() { return double(readFigures().freeBytes); }

double diskInfo::usedDiskSpaceInBytes() {
  // One reading supplies both numbers, so they belong to the same moment.
  Figures f = readFigures();
  return std::trunc(double(f.totalBytes) - double(f.freeBytes));
}

std::string diskInfo::totalDiskSpace() { return memoryFormatter(int64_t(totalDiskSpaceInBytes())); }

std::string diskInfo::freeDiskSpace() { return memoryFormatter(int64_t(freeDiskSpaceInBytes())); }

std::string diskInfo::usedDiskSpace() { return memoryFormatter(int64_t(usedDiskSpaceInBytes())); }

// 1610612736 gives "1.50 GB", 1048576 gives "1.00 MB" and 512 gives "512.00 bytes".
std::string diskInfo::memoryFormatter(int64_t bytes) {
  char text[64];
  double gb = double(bytes) / 1073741824.0;
  double mb = double(bytes) / 1048576.0;
  if (gb >= 1) {
    std::snprintf(text, sizeof text, "%.2f GB", gb);
  } else if (mb >= 1) {
    std::snprintf(text, sizeof text, "%.2f MB", mb);
  } else {
    std::snprintf(text, sizeof text, "%.2f bytes", double(bytes));
  }
  return text;
}

void diskInfo::setFiguresForTesting(std::optional<Figures> figures) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_figures = figures;
}
