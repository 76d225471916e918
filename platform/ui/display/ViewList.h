// What the window shows, as text: one line per visible view with the part
// of it that can be seen, in window pixels. A program that drives the
// window from outside, as a person does (the journey tests, through the X
// server), reads it to find where a control is and what a label says; it
// still clicks and types through the window system.
//
// The text:
//   screen 768x1024 scale 1 origin 0,0 portrait still frame 12
//   window level 0 key
//     Label 12,30 200x21 text="Chats"
//       ...
// Lines under a window are indented two spaces a level; a view is listed
// with its class, its visible rectangle (cut by its window and by every
// clipping view above it), "covered" when a click at the rectangle's middle
// would reach another view, and its dump facts (tag, accessibility label,
// "focused" for the view being typed into, text, title...). Hidden, transparent and fully clipped
// views are left out with what they hold. "animating" instead of "still"
// while views are drawn on their way (their listed places are where they
// are going). "frame" counts the frames the window has drawn, so a reader
// can tell a list written after its click from one written before.
//
// Threads: main thread only (it reads the views).
#pragma once

#include <filesystem>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform::ui {

// The list of the visible windows, each drawn `scale` pixels a point with
// the screen's top left at `origin` (window pixels), after `frames` frames.
std::string describeWindowContents(double scale, Point origin, unsigned long long frames);

// Writes `text` into `path` through a temporary file renamed over it, so a
// reader never sees half a list; false when it cannot be written.
bool writeViewList(const std::filesystem::path& path, const std::string& text);

}  // namespace platform::ui
