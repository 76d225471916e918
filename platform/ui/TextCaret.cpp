/*
 * Converts between byte offsets in UTF-8 text and positions in its laid-out form, for carets,
 * clicks and selection highlights. The stepping functions look only at bytes; the geometry
 * functions take textMutex(), get a pango layout, query it and release it while the lock is still
 * held. Incoming offsets are snapped to a character's start before pango sees them, and pango's
 * units are divided by PANGO_SCALE on the way out.
 */
#include "platform/ui/TextCaret.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/TextEngine.h"

namespace platform::ui::detail {

namespace {

// UTF-8 continuation bytes have the top bits 10: "é" is C3 A9, where C3 & C0 gives C0 (a start)
// and A9 & C0 gives 80.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The layout of an editable text, with the mutex held by the caller.
PangoLayout* editableLayout(const std::string& text, const Font& font, double maxWidth) {
  return makeLayout(text, font, maxWidth, LineBreakMode::WordWrap, 0);
}

}  // namespace

size_t characterStart(const std::string& text, size_t index) {
  // The text's size is itself a valid offset, the caret after the last character, so it is kept
  // and not stepped back.
  index = std::min(index, text.size());
  while (index > 0 && index < text.size() && isContinuation(text[index])) --index;
  return index;
}

size_t previousCharacter(const std::string& text, size_t index) {
  index = characterStart(text, index);
  if (index == 0) return 0;
  // In "aé" offset 3 steps to 2, a continuation byte, and on to 1.
  --index;
  while (index > 0 && isContinuation(text[index])) --index;
  return index;
}

size_t nextCharacter(const std::string& text, size_t index) {
  index = characterStart(text, index);
  if (index >= text.size()) return text.size();
  ++index;
  while (index < text.size() && isContinuation(text[index])) ++index;
  return index;
}

Rect caretRect(const std::string& text, const Font& font, double maxWidth, size_t index) {
  index = characterStart(text, index);
  std::lock_guard<std::mutex> lock(textMutex());
  PangoLayout* l = editableLayout(text, font, maxWidth);
  PangoRectangle strong;
  pango_layout_get_cursor_pos(l, int(index), &strong, nullptr);
  g_object_unref(l);
  return Rect(double(strong.x) / PANGO_SCALE, double(strong.y) / PANGO_SCALE, 0, double(strong.height) / PANGO_SCALE);
}

size_t caretIndexAt(const std::string& text, const Font& font, double maxWidth, Point p) {
  if (text.empty()) return 0;
  std::lock_guard<std::mutex> lock(textMutex());
  PangoLayout* l = editableLayout(text, font, maxWidth);
  // `trailing` is nonzero when the point lies in the character's far half, so the caret goes to
  // the nearer edge.
  int index = 0, trailing = 0;
  // Outside the text pango gives the nearest line and its nearest end.
  pango_layout_xy_to_index(l, int(p.x * PANGO_SCALE), int(std::max(0.0, p.y) * PANGO_SCALE), &index, &trailing);
  const char* start = text.c_str();
  const char* at = start + std::clamp(index, 0, int(text.size()));
  // Past `trailing` whole characters (our own step: glib's is a table, not a
  // function the lazily loaded text library could stand in for).
  const char* end = start + text.size();
  for (; trailing > 0 && at < end; --trailing)
    do ++at;
    while (at < end && (static_cast<unsigned char>(*at) & 0xC0) == 0x80);
  g_object_unref(l);
  return characterStart(text, size_t(at - start));
}

std::vector<Rect> rangeRects(const std::string& text, const Font& font, double maxWidth, size_t start, size_t end) {
  std::vector<Rect> out;
  start = characterStart(text, start);
  end = characterStart(text, end);
  if (start >= end) return out;
  std::lock_guard<std::mutex> lock(textMutex());
  PangoLayout* l = editableLayout(text, font, maxWidth);
  PangoLayoutIter* it = pango_layout_get_iter(l);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    PangoRectangle extents;
    pango_layout_iter_get_line_extents(it, nullptr, &extents);
    const int lineStart = line->start_index, lineEnd = line->start_index + line->length;
    const int from = std::max(int(start), lineStart), to = std::min(int(end), lineEnd);
    // A selection running over a line's end covers its break too.
    const bool runsOn = int(end) > lineEnd && int(start) <= lineEnd;
    if (from < to || runsOn) {
      int* ranges = nullptr;
      int count = 0;
      pango_layout_line_get_x_ranges(line, from, std::max(from, to), &ranges, &count);
      double left = 0, right = 0;
      bool any = false;
      for (int i = 0; i < count; ++i) {
        double a = double(ranges[2 * i]) / PANGO_SCALE, b = double(ranges[2 * i + 1]) / PANGO_SCALE;
        // Text of mixed direction can give several ranges; they are merged into one span.
        left = any ? std::min(left, a) : a;
        right = any ? std::max(right, b) : b;
        any = true;
      }
      g_free(ranges);
      // With no range from pango the strip starts at the line's right end, so a selected blank
      // line still shows.
      if (!any) left = right = double(extents.x + extents.width) / PANGO_SCALE;
      if (runsOn) right += font.size / 3;
      out.push_back(Rect(left, double(extents.y) / PANGO_SCALE, right - left, double(extents.height) / PANGO_SCALE));
    }
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  g_object_unref(l);
  return out;
}

}  // namespace platform::ui::detail
