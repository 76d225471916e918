// What the window shows, as text: one line per visible view with the part
// of it that can be seen, in window pixels. A program that drives the
// window from outside, as a person does (the journey tests, through the X
// server), reads it to find where a control is and what a label says; it
// still clicks and types through the window system.
//
// The text:
//   screen 768x1024 scale 1 origin 0,0 portrait still frame 12
//   appeared TabBarController MessagesViewController ...
//   window level 0 key
//     Label 12,30 200x21 text="Chats"
//       ...
// The second line names every screen class that has appeared since the
// program started, also one that closed before a frame showed it.
// A window's line names the class of the screen on top of its root
// ("top=ChatViewController": presented screens, navigation tops and
// selected tabs followed). Lines under a window are indented two spaces a
// level; a view is listed with its class, its visible rectangle (cut by its
// window and by every clipping view above it), "covered under=N" when a
// click at the rectangle's middle would reach another view (N: that view's
// line, counted from 0 over the views of every window, -1 for none), and
// its dump facts (tag, accessibility label, "focused" for the view being
// typed into, "outside" when part of it that its ancestors would show lies
// off the screen, text, title...), then what the list adds for checks:
// "screen=Class" on a screen's own view, "edits" on a view that takes text,
// "taps" on one that takes taps (an enabled control, a view with a tap or
// long press), "row" on a list's row or item, and for a view that drew text (with the
// internal views it stands for) "font=N" the smallest size drawn in points,
// "ink=x,y wxh" where the text's ink lies (window pixels, uncut), "cut"
// when a text did not fit its box (ellipsised, or running past it) and
// "missing-glyphs=N" for characters no font has, drawn as boxes.
// Hidden, transparent and fully clipped views are left out with what they hold. "animating" instead of "still"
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
