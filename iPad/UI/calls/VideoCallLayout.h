// Geometry and figures of the video call page that do not need its views:
// the toolbar's frame for its button count, the pick/hang-up
// band's buttons, and the diagnostics monitor's readings.
//
// Threads: any (value types and system reads only).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/Geometry.h"

namespace videocall {

// Toolbar buttons: 60 x 52 each, side by side.
inline constexpr double kToolbarButtonWidth = 60, kToolbarHeight = 52;

// Centred at the bottom of the page's bounds, 60 points per button.
platform::ui::Rect toolbarFrame(platform::ui::Size bounds, int buttonCount);

struct PickHangUp {
  platform::ui::Rect hangup, pick;
};
// Hang-up centred alone, or hang-up and pick 40 apart and centred together.
PickHangUp placePickHangUp(double bandWidth, bool pickHidden, PickHangUp frames);

// Share of 1,000 MB in use, in percent, for `freeBytes` free: 0 when a
// gigabyte or more is free (never wrapping round), 100 when nothing is.
int memoryUsePercent(uint64_t freeBytes);
// Free memory in bytes (free pages x page size); 0, logged, when unknown.
uint64_t freeMemoryBytes();
// CPU use of this process in percent since the previous call (the first
// call measures from the process start); -1 when it cannot be read.
int cpuUsagePercent();
// The IPv4 address of the interface `name` (the last one listed), else
// "error".
std::string ipv4AddressOf(const std::string& name);

}  // namespace videocall
