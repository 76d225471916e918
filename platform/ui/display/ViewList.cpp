#include "platform/ui/display/ViewList.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// The top-most view a touch at `p` (screen points) reaches, as the
// window's input finds it.
View* viewAt(Point p) {
  auto windows = visibleWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    Window* w = *it;
    if (View* h = w->hitTest({p.x - w->frame().x(), p.y - w->frame().y()})) return h;
  }
  return nullptr;
}

// A touch on `hit` is one on `target`: inside it, or on what holds a
// target that takes no touches (a label on a cell).
bool reaches(View* hit, View* target) {
  return hit && (hit->isDescendantOf(target) || (!target->isUserInteractionEnabled() && target->isDescendantOf(hit)));
}

std::string oneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

class Lister {
 public:
  Lister(double scale, Point origin) : scale_(scale), origin_(origin) {}

  void window(Window& w) {
    out_ += "window level " + std::to_string(int(w.windowLevel())) + (w.isKeyWindow() ? " key" : "") + "\n";
    Rect onScreen = w.frame().intersection(Screen::bounds());
    for (auto& s : w.subviews()) view(*s, w, onScreen, 1);
  }

  std::string take() { return std::move(out_); }

 private:
  // `clip`: what the views above leave visible, in screen points.
  void view(View& v, Window& w, Rect clip, int depth) {
    if (v.isHidden() || v.alpha() < 0.01) return;
    Rect inWindow = v.convertRect(v.bounds(), nullptr);
    Rect onScreen = inWindow.offsetBy(w.frame().x(), w.frame().y());
    Rect visible = onScreen.intersection(clip);
    if (visible.isEmpty() && v.clipsToBounds()) return;
    if (!v.isInternal() && !visible.isEmpty()) {
      out_.append(size_t(depth) * 2, ' ');
      out_ += v.className();
      char rect[96];
      int x0 = int(std::lround(origin_.x + visible.minX() * scale_));
      int y0 = int(std::lround(origin_.y + visible.minY() * scale_));
      int x1 = int(std::lround(origin_.x + visible.maxX() * scale_));
      int y1 = int(std::lround(origin_.y + visible.maxY() * scale_));
      std::snprintf(rect, sizeof rect, " %d,%d %dx%d", x0, y0, x1 - x0, y1 - y0);
      out_ += rect;
      if (!reaches(viewAt(visible.center()), &v)) out_ += " covered";
      if (v.tag()) out_ += " tag=" + std::to_string(v.tag());
      if (!v.accessibilityLabel().empty()) out_ += " label=\"" + oneLine(v.accessibilityLabel()) + "\"";
      if (v.isFirstResponder()) out_ += " focused";
      std::string facts = v.describe();
      if (!facts.empty()) out_ += " " + oneLine(facts);
      out_ += "\n";
    }
    Rect inner = v.clipsToBounds() ? visible : clip;
    int next = v.isInternal() ? depth : depth + 1;
    for (auto& s : v.subviews()) view(*s, w, inner, next);
  }

  double scale_;
  Point origin_;
  std::string out_;
};

}  // namespace

std::string describeWindowContents(double scale, Point origin, unsigned long long frames) {
  Rect screen = Screen::bounds();
  char head[160];
  std::snprintf(head, sizeof head, "screen %dx%d scale %g origin %d,%d %s %s frame %llu\n", int(screen.width()),
                int(screen.height()), scale, int(std::lround(origin.x)), int(std::lround(origin.y)),
                isLandscape(Application::shared().statusBarOrientation()) ? "landscape" : "portrait",
                animator::isRunning() ? "animating" : "still", frames);
  Lister lister(scale, origin);
  for (Window* w : visibleWindows()) lister.window(*w);
  return head + lister.take();
}

bool writeViewList(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace platform::ui
