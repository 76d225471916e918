/*
 * Reads the main screen's rectangles from the platform, converts them to the engine's own value
 * types and swaps the axes where an older platform needs it. The bounds, application frame and
 * status-bar frame share that path through asTheUserSees(), while nativeScreenBounds() only
 * converts, so its result is not adjusted for the orientation.
 */
#include "engine/services/impl/NgnScreenUtils.h"

#include <cstdlib>

#include "platform/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace {

NgnRect fromPlatform(const platform::ui::Rect& r) {
  return NgnRect{r.origin.x, r.origin.y, NgnSize{r.size.width, r.size.height}};
}

NgnRect asTheUserSees(const platform::ui::Rect& r) {
  platform::ui::Application& app = platform::ui::Application::shared();
  return NgnScreenUtils::orientedRect(fromPlatform(r), app.systemVersion(),
                                      static_cast<int>(app.statusBarOrientation()));
}

}  // namespace

NgnRect NgnScreenUtils::orientedRect(const NgnRect& rect, const std::string& systemVersion, int statusBarOrientation) {
  // strtod stops at a second dot, so "7.1.2" reads as 7.1; text without a leading number gives 0
  // and counts as before 8.
  double version = std::strtod(systemVersion.c_str(), nullptr);
  bool landscape = statusBarOrientation == 3 || statusBarOrientation == 4;
  if (version >= 8 || !landscape) return rect;
  // A landscape status bar reported as 20 wide and 480 high comes back as 480 wide and 20 high.
  return NgnRect{rect.y, rect.x, NgnSize{rect.size.height, rect.size.width}};
}

NgnRect NgnScreenUtils::screenBounds() { return asTheUserSees(platform::ui::Screen::bounds()); }

NgnRect NgnScreenUtils::applicationFrame() { return asTheUserSees(platform::ui::Screen::applicationFrame()); }

NgnRect NgnScreenUtils::statusBarFrame() { return asTheUserSees(platform::ui::Screen::statusBarFrame()); }

NgnRect NgnScreenUtils::nativeScreenBounds() {
  if (platform::ui::Application::shared().systemVersionNumber() >= 8) {
    return fromPlatform(platform::ui::Screen::nativeBounds());
  }
  return fromPlatform(platform::ui::Screen::bounds());
}

void NgnScreenUtils::LogRect(const NgnRect& rect, const std::string& prefix) {
  platform::log::linef("%s: [%f, %f, %f, %f]", prefix.c_str(), rect.x, rect.y, rect.size.width, rect.size.height);
}

void NgnScreenUtils::LogSize(const NgnSize& size, const std::string& prefix) {
  platform::log::linef("%s: [%f, %f]", prefix.c_str(), size.width, size.height);
}
