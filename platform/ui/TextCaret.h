// Internal to platform/ui: where a caret and a selection stand in a text as
// the editable texts draw it (left-aligned from the top left, wrapped in
// `maxWidth` at words, or one line per paragraph when `maxWidth` <= 0).
// Offsets are bytes of the UTF-8 text, always at a character's start.
// Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace platform::ui::detail {

// The caret before byte `index`: its x, the top of its line and the line's
// height (width 0).
Rect caretRect(const std::string& text, const Font& font, double maxWidth, size_t index);
// The caret position nearest to `p`: a point past a line's end gives the
// line's end, one above or below the text its first or last line.
size_t caretIndexAt(const std::string& text, const Font& font, double maxWidth, Point p);
// One rectangle per line of the bytes [start, end).
std::vector<Rect> rangeRects(const std::string& text, const Font& font, double maxWidth, size_t start, size_t end);

// Offsets of the character before and after `index` (clamped to the text).
size_t previousCharacter(const std::string& text, size_t index);
size_t nextCharacter(const std::string& text, size_t index);
// `index` moved back to the start of the character it falls in.
size_t characterStart(const std::string& text, size_t index);

}  // namespace platform::ui::detail
