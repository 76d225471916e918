// Fonts and text measuring. Every family is drawn with the DejaVu faces the
// deps file installs (the platform's named fonts keep their names but measure
// as DejaVu Sans), at 1 point = 1 pixel, with hinting off, so sizes are the
// same on every machine and tests may check layout numbers. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform::ui {

enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };
enum class TextAlignment { Left, Center, Right, Justified, Natural };

struct Font {
  std::string name = "System";  // the name the code asked for
  double size = 17;
  bool bold = false;
  bool italic = false;
  bool operator==(const Font&) const = default;

  static Font system(double size) { return {"System", size, false, false}; }
  static Font boldSystem(double size) { return {"System-Bold", size, true, false}; }
  static Font italicSystem(double size) { return {"System-Italic", size, false, true}; }
  // A named font ("Helvetica-Bold", "HelveticaNeue-Thin"...); "Bold" and
  // "Italic"/"Oblique" in the name choose the face.
  static Font named(const std::string& name, double size);
  static double systemFontSize() { return 14; }
  static double labelFontSize() { return 17; }

  Font withSize(double s) const {
    Font f = *this;
    f.size = s;
    return f;
  }
  // Height of one line (ascent + descent + leading).
  double lineHeight() const;
  double ascender() const;
};

// Size of the text laid out in at most `maxWidth` points (<= 0: unbounded,
// one line per paragraph) broken by `mode`; `maxLines` 0 means no limit.
// Widths and heights are rounded up to whole points, as the platform's
// sizeWithFont does. A tab moves on to the next multiple of 28 points, as
// the platform's default tab stops do, when measuring and when drawing.
Size measureText(const std::string& text, const Font& font, double maxWidth = 0,
                 LineBreakMode mode = LineBreakMode::WordWrap, int maxLines = 0);

// The byte offset in `text` of the character drawn at `p` (points from the
// text's top left) when the text is drawn left-aligned in `maxWidth` with
// word wrapping, as a text view draws it; nothing where no character is.
std::optional<size_t> textIndexAt(const std::string& text, const Font& font, double maxWidth, Point p);

// How many texts this process has laid out (measured or drawn) so far: the
// first one loads the font machinery, which a start may want to put off.
unsigned long textLayoutCount();

}  // namespace platform::ui
