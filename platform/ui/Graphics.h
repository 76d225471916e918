// A drawing context over cairo for View::draw. Views draw in their own
// bounds' coordinates; the renderer has set up the transform and clipping.
// Custom drawing (canvases) may use cairo() directly. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace platform::ui {

// A stretch of a drawn text in a colour of its own, maybe underlined (a
// link in a message); `start` and `length` count bytes.
struct TextRun {
  size_t start = 0, length = 0;
  Color color;
  bool underline = false;
};

// What a view's drawing did with its texts, for programs that check the
// window from outside (ViewList.h): the smallest size drawn, whether a text
// did not fit its box (ellipsised, lines left out, or running past the box,
// where the drawing cuts it), how many characters no font has (drawn as the
// missing-glyph box), and where the texts' ink lies, in the view's bounds.
struct TextDrawn {
  double smallestSize = 0;  // points; 0 while no text was drawn
  bool cut = false;
  int missingGlyphs = 0;
  Rect ink;  // empty while no text was drawn
};

class GraphicsContext {
 public:
  explicit GraphicsContext(cairo_t* cr) : cr_(cr) {}
  cairo_t* cairo() const { return cr_; }
  // Where drawText adds what it drew (null: nowhere); the renderer points it
  // at the record of the view being drawn.
  void setTextReport(TextDrawn* report) { report_ = report; }

  void save();
  void restore();
  void translate(double x, double y);
  void clip(const Rect& r, double cornerRadius = 0);

  void fillRect(const Rect& r, const Color& c);
  void strokeRect(const Rect& r, const Color& c, double width = 1);
  void fillRoundedRect(const Rect& r, double radius, const Color& c);
  void strokeRoundedRect(const Rect& r, double radius, const Color& c, double width = 1);
  void fillEllipse(const Rect& r, const Color& c);
  void strokeEllipse(const Rect& r, const Color& c, double width = 1);
  void line(Point a, Point b, const Color& c, double width = 1);

  // Text inside `r`, broken and truncated as asked; vertically centred when
  // `centerVertically` (labels and fields), else from the top.
  void drawText(const std::string& text, const Rect& r, const Font& font, const Color& color,
                TextAlignment align = TextAlignment::Left, LineBreakMode mode = LineBreakMode::TruncateTail,
                int maxLines = 1, bool centerVertically = true, const std::vector<TextRun>& runs = {});
  // The picture stretched into `r` (caps of resizable images kept).
  void drawImage(const Image& image, const Rect& r, double alpha = 1);
  // The picture placed in `bounds` by a view's content mode.
  void drawImage(const Image& image, const Rect& bounds, ContentMode mode, double alpha = 1);

 private:
  void roundedPath(const Rect& r, double radius);
  // Adds a laid-out text, drawn in `box` from `top`, to the report.
  void report(PangoLayout* l, const Rect& box, double top, double size);
  cairo_t* cr_;
  TextDrawn* report_ = nullptr;
};

}  // namespace platform::ui
