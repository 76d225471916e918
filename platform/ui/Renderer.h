// Draws view trees into pictures with cairo and pango: backgrounds, borders,
// corner radius, shadows, text, images, transforms; hidden views and alpha
// respected. Close to the platform's look, not pixel-identical.
// Main thread only.
#pragma once

#include <filesystem>

#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {

// How strongly a disabled button shows (its whole drawing, title and
// background, at this opacity).
inline constexpr double kDisabledButtonOpacity = 0.45;

// The view and its subviews in the view's bounds (its own position and
// transform left out).
ImagePtr snapshot(View& view);
// Every visible window in level order over a white screen.
ImagePtr snapshotScreen();
// Draws the part `area` (screen points) of that same picture into 32-bit
// premultiplied ARGB pixels in native byte order (cairo's ARGB32), `scale`
// pixels a point; the pixels outside `area` are left as they were. A display
// keeps one such buffer and redraws only what changed.
void drawScreenArea(unsigned char* pixels, int width, int height, int stride, double scale, const Rect& area);
// While on, drawScreenArea keeps what each view drew of text in the last
// area drawn (every view is drawn for any area); drawnText gives it, null
// for a view that drew none. For the display's list of what it shows.
void recordDrawnText(bool on);
const TextDrawn* drawnText(const View& v);
// Writes a PNG; false (and a log line) on failure.
bool writePng(const Image& image, const std::filesystem::path& path);

}  // namespace platform::ui
