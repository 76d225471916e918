#include "platform/ui/Font.h"

#include <pango/pangocairo.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/Sanitizers.h"
#include "platform/ui/TextEngine.h"

// Fontconfig, pango and cairo keep process-wide caches that are never freed,
// and OpenSSL the state of threads that end without telling it; the leak
// checker of sanitized builds is told so.
#ifdef ITULVEX_ASAN
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\n"
         "leak:libcrypto\n";
}
#endif

namespace platform::ui {

namespace {

std::mutex g_textMutex;
constexpr int kTabInterval = 28;  // points
std::atomic<unsigned long> g_textLayouts{0};

PangoContext* sharedContext() {
  static PangoContext* ctx = [] {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* c = pango_font_map_create_context(map);
    g_object_unref(map);
    pango_cairo_context_set_resolution(c, 72);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(c, o);
    cairo_font_options_destroy(o);
    pango_context_set_round_glyph_positions(c, FALSE);
    return c;
  }();
  return ctx;
}

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Pango's word wrapping costs the square of a word's length when a word is
// wider than the line (200,000 letters take a minute), and texts come from
// other users: a text holding a word this long is wrapped at characters,
// which costs its length. A word this long is broken at characters anyway.
constexpr size_t kLongestWordWrapped = 1024;

bool hasLongWord(const std::string& text) {
  size_t run = 0;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Blanks end a word; so does a Chinese, Japanese or Korean character
    // (U+3000 to U+DFFF lead with E3 to ED), each a place to break.
    const bool breaks = c == ' ' || c == '\n' || c == '\t' || c == '\r' || (u >= 0xE3 && u <= 0xED);
    run = breaks ? 0 : run + 1;
    if (run > kLongestWordWrapped) return true;
  }
  return false;
}

}  // namespace

namespace detail {

std::mutex& textMutex() { return g_textMutex; }

PangoFontDescription* fontDescription(const Font& f) {
  PangoFontDescription* d = pango_font_description_new();
  const char* family = "DejaVu Sans";
  if (contains(f.name, "Courier") || contains(f.name, "Mono") || contains(f.name, "Menlo"))
    family = "DejaVu Sans Mono";
  else if (contains(f.name, "Times") || contains(f.name, "Georgia") || contains(f.name, "Serif"))
    family = "DejaVu Serif";
  pango_font_description_set_family(d, family);
  pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, f.italic ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(d, std::max(1.0, f.size) * PANGO_SCALE);
  return d;
}

PangoLayout* makeLayout(const std::string& text, const Font& font, double maxWidth, LineBreakMode mode, int maxLines) {
  g_textLayouts.fetch_add(1, std::memory_order_relaxed);
  PangoLayout* l = pango_layout_new(sharedContext());
  PangoFontDescription* d = fontDescription(font);
  pango_layout_set_font_description(l, d);
  pango_font_description_free(d);
  pango_layout_set_text(l, text.c_str(), int(text.size()));
  if (text.find('\t') != std::string::npos) {
    // A tab moves to the next stop every 28 points, as on the tablet; pango's
    // own stops are eight spaces apart and leave a wide gap after a word.
    PangoTabArray* tabs = pango_tab_array_new(1, TRUE);
    pango_tab_array_set_tab(tabs, 0, PANGO_TAB_LEFT, kTabInterval);
    pango_layout_set_tabs(l, tabs);
    pango_tab_array_free(tabs);
  }
  bool truncating = mode == LineBreakMode::TruncateHead || mode == LineBreakMode::TruncateTail ||
                    mode == LineBreakMode::TruncateMiddle || mode == LineBreakMode::Clip;
  if (maxWidth > 0) {
    pango_layout_set_width(l, int(maxWidth * PANGO_SCALE));
    pango_layout_set_wrap(l, mode == LineBreakMode::CharWrap || hasLongWord(text) ? PANGO_WRAP_CHAR
                                                                                   : PANGO_WRAP_WORD_CHAR);
    if (truncating && mode != LineBreakMode::Clip) {
      pango_layout_set_ellipsize(l, mode == LineBreakMode::TruncateHead     ? PANGO_ELLIPSIZE_START
                                    : mode == LineBreakMode::TruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                            : PANGO_ELLIPSIZE_END);
      pango_layout_set_height(l, maxLines > 0 ? -maxLines : -1000000);
    }
  }
  return l;
}

Size layoutSize(PangoLayout* l, int maxLines) {
  PangoRectangle logical;
  pango_layout_get_extents(l, nullptr, &logical);
  double w = double(logical.width) / PANGO_SCALE;
  double h = double(logical.height) / PANGO_SCALE;
  if (maxLines > 0 && pango_layout_get_line_count(l) > maxLines) {
    PangoLayoutIter* it = pango_layout_get_iter(l);
    double bottom = 0;
    for (int i = 0; i < maxLines; ++i) {
      PangoRectangle line;
      pango_layout_iter_get_line_extents(it, nullptr, &line);
      bottom = double(line.y + line.height) / PANGO_SCALE;
      if (!pango_layout_iter_next_line(it)) break;
    }
    pango_layout_iter_free(it);
    h = bottom;
  }
  return {w, h};
}

}  // namespace detail

Font Font::named(const std::string& name, double size) {
  Font f{name, size, false, false};
  f.bold = contains(name, "Bold") || contains(name, "Heavy") || contains(name, "Black");
  f.italic = contains(name, "Italic") || contains(name, "Oblique");
  return f;
}

double Font::lineHeight() const { return measureText("Xg", *this).height; }

double Font::ascender() const {
  std::lock_guard<std::mutex> lock(g_textMutex);
  PangoLayout* l = detail::makeLayout("X", *this, 0, LineBreakMode::Clip, 1);
  double a = double(pango_layout_get_baseline(l)) / PANGO_SCALE;
  g_object_unref(l);
  return a;
}

unsigned long textLayoutCount() { return g_textLayouts.load(std::memory_order_relaxed); }

Size measureText(const std::string& text, const Font& font, double maxWidth, LineBreakMode mode, int maxLines) {
  if (text.empty()) return {0, 0};
  std::lock_guard<std::mutex> lock(g_textMutex);
  // Measuring wraps; truncation only changes how the text is drawn.
  LineBreakMode wrap = mode == LineBreakMode::CharWrap ? mode : LineBreakMode::WordWrap;
  PangoLayout* l = detail::makeLayout(text, font, maxWidth, wrap, maxLines);
  Size s = detail::layoutSize(l, maxLines);
  g_object_unref(l);
  if (maxWidth > 0) s.width = std::min(s.width, maxWidth);
  return {std::ceil(s.width - 1e-6), std::ceil(s.height - 1e-6)};
}

}  // namespace platform::ui

namespace platform::ui {

std::optional<size_t> textIndexAt(const std::string& text, const Font& font, double maxWidth, Point p) {
  if (text.empty() || p.x < 0 || p.y < 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_textMutex);
  PangoLayout* l = detail::makeLayout(text, font, maxWidth, LineBreakMode::WordWrap, 0);
  int index = 0, trailing = 0;
  gboolean inside = pango_layout_xy_to_index(l, int(p.x * PANGO_SCALE), int(p.y * PANGO_SCALE), &index, &trailing);
  g_object_unref(l);
  if (!inside || index < 0 || size_t(index) >= text.size()) return std::nullopt;
  return size_t(index);
}

}  // namespace platform::ui
