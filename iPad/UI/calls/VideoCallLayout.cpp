/*
 * Works out call page geometry and takes system readings as plain values, without touching a view.
 * The placement functions return frames for the caller to apply. Only cpuUsagePercent keeps state
 * between calls, a mutex-guarded pair of earlier readings, so its callers share one measuring
 * interval.
 */
#include "iPad/UI/calls/VideoCallLayout.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <mutex>

#include "platform/Log.h"

using platform::ui::Rect;
using platform::ui::Size;

namespace videocall {

Rect toolbarFrame(Size bounds, int buttonCount) {
  double width = kToolbarButtonWidth * buttonCount;
  return Rect((bounds.width - width) / 2, bounds.height - kToolbarHeight, width, kToolbarHeight);
}

PickHangUp placePickHangUp(double bandWidth, bool pickHidden, PickHangUp f) {
  if (pickHidden) {
    f.hangup.origin.x = (bandWidth - f.hangup.width()) / 2;
  } else {
    // The pair and its gap are centred as one block: in a band of 1024 with both buttons 200 wide,
    // hang-up starts at 292 and pick at 532.
    f.hangup.origin.x = (bandWidth - f.hangup.width() - f.pick.width() - 40) / 2;
    f.pick.origin.x = f.hangup.x() + f.hangup.width() + 40;
  }
  return f;
}

int memoryUsePercent(uint64_t freeBytes) {
  uint64_t freeMegabytes = freeBytes / 1000000;
  if (freeMegabytes >= 1000) return 0;
  // The early return above keeps this unsigned subtraction from wrapping; 250 MB free gives 75.
  return static_cast<int>((1000 - freeMegabytes) / 10);
}

uint64_t freeMemoryBytes() {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages < 0 || pageSize <= 0) {
    platform::log::line("Failed to fetch vm statistics");
    return 0;
  }
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

int cpuUsagePercent() {
  static std::mutex mutex;
  static double lastCpu = 0, lastWall = -1;
  rusage usage{};
  timespec now{};
  if (getrusage(RUSAGE_SELF, &usage) != 0 || clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  double wall = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
  std::lock_guard<std::mutex> lock(mutex);
  // A negative lastWall means there is no earlier reading, so the first call stores its figures
  // and returns 0.
  double elapsed = lastWall < 0 ? 0 : wall - lastWall;
  double used = cpu - lastCpu;
  lastCpu = cpu;
  lastWall = wall;
  if (elapsed <= 0) return 0;
  // CPU time adds up over threads, so 1.5 s used within 1 s gives 150.
  return static_cast<int>(std::lround(used / elapsed * 100));
}

std::string ipv4AddressOf(const std::string& name) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "error";
  std::string found = "error";
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An entry can come without an address, hence the null test before its family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace videocall
