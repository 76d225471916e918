#include "platform/ui/display/ViewList.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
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

// The controller's own class, without its namespaces: every screen has
// one, whether or not it names itself for dumps.
std::string screenClass(const ViewController& vc) {
  const char* mangled = typeid(vc).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : mangled;
  std::free(plain);
  if (size_t colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

bool isRow(View& v) { return dynamic_cast<TableViewCell*>(&v) || dynamic_cast<CollectionViewCell*>(&v); }

// Whether a touch on the view does something of its own: an enabled
// control, or a view with a tap or long press.
bool takesTaps(View& v) {
  if (!v.isUserInteractionEnabled()) return false;
  if (auto* c = dynamic_cast<Control*>(&v)) return c->isEnabled();
  for (const auto& g : v.gestureRecognizers())
    if (g->isEnabled() && (dynamic_cast<TapGestureRecognizer*>(g.get()) ||
                           dynamic_cast<LongPressGestureRecognizer*>(g.get())))
      return true;
  return false;
}

bool takesText(View& v) {
  if (auto* f = dynamic_cast<TextField*>(&v)) return f->isEnabled() && f->isUserInteractionEnabled();
  if (auto* t = dynamic_cast<TextView*>(&v)) return t->isEditable() && t->isUserInteractionEnabled();
  return false;
}

class Lister {
 public:
  Lister(double scale, Point origin) : scale_(scale), origin_(origin) {}

  // Every visible window's listed views first, so that a covered view can
  // name the one a click at its middle reaches, in whichever window.
  void gather(Window& w) {
    windows_.push_back({&w, entries_.size()});
    Rect onScreen = w.frame().intersection(Screen::bounds());
    for (auto& s : w.subviews()) gather(*s, w, onScreen, kEverywhere, 1);
  }

  std::string write() {
    std::string out;
    size_t nextWindow = 0;
    for (size_t i = 0; i <= entries_.size(); ++i) {
      while (nextWindow < windows_.size() && windows_[nextWindow].first == i) windowLine(*windows_[nextWindow++].window, out);
      if (i < entries_.size()) viewLine(entries_[i], out);
    }
    return out;
  }

 private:
  struct Entry {
    View* view;
    Window* window;
    Rect visible;  // screen points
    int depth;
    bool outside;  // some of what its ancestors let show lies off the screen
  };
  static inline const Rect kEverywhere{-1e9, -1e9, 2e9, 2e9};
  struct WindowStart {
    Window* window;
    size_t first;  // its first entry
  };

  // `clip`: what the views above and the window leave visible, `views`
  // what the views above alone do, in screen points.
  void gather(View& v, Window& w, Rect clip, Rect views, int depth) {
    if (v.isHidden() || v.alpha() < 0.01) return;
    Rect inWindow = v.convertRect(v.bounds(), nullptr);
    Rect onScreen = inWindow.offsetBy(w.frame().x(), w.frame().y());
    Rect visible = onScreen.intersection(clip);
    if (visible.isEmpty() && v.clipsToBounds()) return;
    if (!v.isInternal() && !visible.isEmpty()) {
      // A point of slack: edges computed from halves and rotations.
      Rect shown = onScreen.intersection(views);
      bool outside = !Screen::bounds().insetBy(-1, -1).contains(shown);
      index_[&v] = int(entries_.size());
      entries_.push_back({&v, &w, visible, depth, outside});
    }
    Rect inner = v.clipsToBounds() ? visible : clip;
    Rect innerViews = v.clipsToBounds() ? onScreen.intersection(views) : views;
    int next = v.isInternal() ? depth : depth + 1;
    for (auto& s : v.subviews()) gather(*s, w, inner, innerViews, next);
  }

  void windowLine(Window& w, std::string& out) const {
    out += "window level " + std::to_string(int(w.windowLevel())) + (w.isKeyWindow() ? " key" : "");
    if (ViewController* top = topViewController(w.rootViewController())) out += " top=" + screenClass(*top);
    out += "\n";
  }

  void viewLine(const Entry& e, std::string& out) const {
    View& v = *e.view;
    out.append(size_t(e.depth) * 2, ' ');
    out += v.className();
    out += " " + pixels(e.visible);
    View* hit = viewAt(e.visible.center());
    if (!reaches(hit, &v)) out += " covered under=" + std::to_string(listed(hit));
    if (v.tag()) out += " tag=" + std::to_string(v.tag());
    if (!v.accessibilityLabel().empty()) out += " label=\"" + oneLine(v.accessibilityLabel()) + "\"";
    if (v.isFirstResponder()) out += " focused";
    if (e.outside) out += " outside";
    std::string facts = v.describe();
    if (!facts.empty()) out += " " + oneLine(facts);
    if (ViewController* vc = v.viewController()) out += " screen=" + screenClass(*vc);
    if (takesText(v))
      out += " edits";
    else if (takesTaps(v))
      out += " taps";
    else if (isRow(v) && v.isUserInteractionEnabled())
      out += " row";
    TextDrawn drawn;
    Rect ink;
    addDrawn(v, drawn, ink);
    if (drawn.smallestSize > 0) {
      char size[32];
      std::snprintf(size, sizeof size, " font=%g", drawn.smallestSize);
      out += size;
      if (!ink.isEmpty()) out += " ink=" + pixels(ink.offsetBy(e.window->frame().x(), e.window->frame().y()));
      if (drawn.cut) out += " cut";
      if (drawn.missingGlyphs) out += " missing-glyphs=" + std::to_string(drawn.missingGlyphs);
    }
    out += "\n";
  }

  // The number (from 0, in the list's order) of the listed view that stands
  // for `v`: itself or its nearest listed ancestor; -1 for none.
  int listed(View* v) const {
    for (; v; v = v->superview())
      if (auto it = index_.find(v); it != index_.end()) return it->second;
    return -1;
  }

  // The text drawn by `v` and by the internal views it is listed for, the
  // ink in window points.
  static void addDrawn(View& v, TextDrawn& all, Rect& ink) {
    if (v.isHidden() || v.alpha() < 0.01) return;
    if (const TextDrawn* d = drawnText(v)) {
      all.smallestSize = all.smallestSize > 0 ? std::min(all.smallestSize, d->smallestSize) : d->smallestSize;
      all.cut = all.cut || d->cut;
      all.missingGlyphs += d->missingGlyphs;
      if (!d->ink.isEmpty()) {
        Rect r = v.convertRect(d->ink, nullptr);
        ink = ink.isEmpty() ? r : ink.unionWith(r);
      }
    }
    for (auto& s : v.subviews())
      if (s->isInternal()) addDrawn(*s, all, ink);
  }

  // "x,y wxh" in window pixels for a rectangle in screen points.
  std::string pixels(const Rect& r) const {
    int x0 = int(std::lround(origin_.x + r.minX() * scale_));
    int y0 = int(std::lround(origin_.y + r.minY() * scale_));
    int x1 = int(std::lround(origin_.x + r.maxX() * scale_));
    int y1 = int(std::lround(origin_.y + r.maxY() * scale_));
    char text[96];
    std::snprintf(text, sizeof text, "%d,%d %dx%d", x0, y0, x1 - x0, y1 - y0);
    return text;
  }

  double scale_;
  Point origin_;
  std::vector<Entry> entries_;
  std::vector<WindowStart> windows_;
  std::unordered_map<const View*, int> index_;
};

}  // namespace

std::string describeWindowContents(double scale, Point origin, unsigned long long frames) {
  Rect screen = Screen::bounds();
  char head[160];
  std::snprintf(head, sizeof head, "screen %dx%d scale %g origin %d,%d %s %s frame %llu\n", int(screen.width()),
                int(screen.height()), scale, int(std::lround(origin.x)), int(std::lround(origin.y)),
                isLandscape(Application::shared().statusBarOrientation()) ? "landscape" : "portrait",
                animator::isRunning() ? "animating" : "still", frames);
  std::string text = head;
  text += "appeared";
  for (const auto& name : ViewController::appearedClasses()) text += " " + name;
  text += "\n";
  Lister lister(scale, origin);
  for (Window* w : visibleWindows()) lister.gather(*w);
  return text + lister.write();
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
