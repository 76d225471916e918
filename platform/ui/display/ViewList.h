// What the window shows, as text: one line per visible view with the part
// of it that can be seen, in window pixels. A program that drives the
// window from outside, as a person does (the journey tests, through the X
// server), reads it to find where a control is and what a label says; it
// still clicks and types through the window system.
//
// The text:
//   screen 768x1024 scale 1 origin 0,0 portrait still
//   window level 0 key
//     Label 12,30 200x21 text="Chats"
//       ...
// Lines under a window are indented two spaces a level; a view is listed
// with its class, its visible rectangle (cut by its window and by every
// clipping view above it) and its dump facts (text, title, tag, "focused"
// for the view being typed into). Hidden, transparent and fully clipped
// views are left out with what they hold. "animating" instead of "still"
// while views are drawn on their way (their listed places are where they
// are going).
//
// Threads: main thread only (it reads the views).
#pragma once

#include <filesystem>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform::ui {

// The list of the visible windows, each drawn `scale` pixels a point with
// the screen's top left at `origin` (window pixels).
std::string describeWindowContents(double scale, Point origin);

// Writes `text` into `path` through a temporary file renamed over it, so a
// reader never sees half a list; false when it cannot be written.
bool writeViewList(const std::filesystem::path& path, const std::string& text);

}  // namespace platform::ui
