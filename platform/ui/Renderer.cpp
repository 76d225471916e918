#include "platform/ui/Renderer.h"

#include <cairo.h>

#include <fstream>
#include <unordered_map>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/ImageData.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// The texts each view drew in the last picture, while a display lists them.
bool g_recordText = false;
std::unordered_map<const View*, TextDrawn> g_drawnText;

void drawTree(cairo_t* cr, View& v, bool applyOwnPlacement) {
  if (v.isHidden()) return;
  // A view moving in an animation is drawn where it is on its way.
  animator::Look look;
  if (!animator::presented(v, &look)) look = {v.center(), v.bounds(), v.transform(), v.alpha()};
  double alpha = look.alpha * v.layer().opacity;
  // A button that cannot be pressed looks it, whatever colours its screen
  // gave it, as a desktop greys out what it does not take.
  if (auto* button = dynamic_cast<const Button*>(&v); button && !button->isEnabled()) alpha *= kDisabledButtonOpacity;
  if (alpha <= 0.001) return;
  v.layoutIfNeeded();
  const Layer& layer = v.layer();
  Rect b = look.bounds;
  GraphicsContext g(cr);
  cairo_save(cr);
  if (applyOwnPlacement) {
    Point c = look.center;
    const AffineTransform& t = look.transform;
    cairo_translate(cr, c.x, c.y);
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr, &m);
    cairo_translate(cr, -layer.anchorPoint.x * b.width(), -layer.anchorPoint.y * b.height());
  }
  cairo_translate(cr, -b.x(), -b.y());
  bool group = alpha < 0.999;
  if (group) cairo_push_group(cr);
  if (layer.shadowOpacity > 0 && !v.backgroundColor().isClear())
    g.fillRoundedRect(b.offsetBy(layer.shadowOffset.width, layer.shadowOffset.height), layer.cornerRadius,
                      layer.shadowColor.withAlpha(layer.shadowColor.a * layer.shadowOpacity * 0.5));
  g.fillRoundedRect(b, layer.cornerRadius, v.backgroundColor());
  cairo_save(cr);
  if (v.clipsToBounds()) g.clip(b, layer.cornerRadius);
  if (g_recordText) g.setTextReport(&(g_drawnText[&v] = TextDrawn{}));
  v.draw(g, b);
  g.setTextReport(nullptr);
  for (auto& s : std::vector<ViewPtr>(v.subviews())) drawTree(cr, *s, true);
  cairo_restore(cr);
  if (layer.borderWidth > 0) g.strokeRoundedRect(b, layer.cornerRadius, layer.borderColor, layer.borderWidth);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
}

ImagePtr finish(cairo_surface_t* s) {
  auto p = detail::pixelsOf(s);
  cairo_surface_destroy(s);
  return p ? std::make_shared<Image>(p, 1, std::string()) : nullptr;
}

}  // namespace

ImagePtr snapshot(View& view) {
  UI_MAIN_THREAD();
  Size sz = view.bounds().size;
  int w = std::max(1, int(sz.width + 0.5)), h = std::max(1, int(sz.height + 0.5));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  drawTree(cr, view, false);
  cairo_destroy(cr);
  return finish(s);
}

namespace {

void drawScreen(cairo_t* cr) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (Window* w : visibleWindows()) drawTree(cr, *w, true);
}

}  // namespace

ImagePtr snapshotScreen() {
  UI_MAIN_THREAD();
  Rect sb = Screen::bounds();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(sb.width()), int(sb.height()));
  cairo_t* cr = cairo_create(s);
  drawScreen(cr);
  cairo_destroy(cr);
  return finish(s);
}

void drawScreenArea(unsigned char* pixels, int width, int height, int stride, double scale, const Rect& area) {
  UI_MAIN_THREAD();
  if (!pixels || width <= 0 || height <= 0 || scale <= 0 || area.isEmpty()) return;
  cairo_surface_t* s = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(s);
  // Every view is drawn again (clipped to the area): its record with it.
  g_drawnText.clear();
  cairo_scale(cr, scale, scale);
  cairo_rectangle(cr, area.minX(), area.minY(), area.width(), area.height());
  cairo_clip(cr);
  drawScreen(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
}

void recordDrawnText(bool on) {
  UI_MAIN_THREAD();
  g_recordText = on;
  g_drawnText.clear();
}

const TextDrawn* drawnText(const View& v) {
  auto it = g_drawnText.find(&v);
  return it == g_drawnText.end() || it->second.smallestSize <= 0 ? nullptr : &it->second;
}

bool writePng(const Image& image, const std::filesystem::path& path) {
  auto bytes = image.pngData();
  std::string why = "no picture";
  // Whole or not at all: a full disk leaves the old picture (or none), never
  // a cut one reported as written.
  if (bytes.empty() ||
      !files::writeAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &why)) {
    platform::log::line("could not write the picture " + path.string() + ": " + why);
    return false;
  }
  return true;
}

}  // namespace platform::ui
