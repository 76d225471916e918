// What a person's window shows, read from the list the client writes after
// each frame (ITULVEX_VIEW_LIST, platform/ui/display/ViewList.h): each view
// with its place in window pixels and what it says. The journeys find the
// controls to click here; the clicks themselves go through the X server.
// Test thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace journey {

// One view on screen.
struct Shown {
  int depth = 0;
  std::string kind;  // the view's class ("Button", "Label", ...)
  int x = 0, y = 0, width = 0, height = 0;  // window pixels, the visible part
  bool covered = false;  // a click at its middle reaches another view
  int under = -1;        // that view's number in Screen::views (-1: none or not said)
  std::string facts;     // the rest of the line: text="...", title="...", ...
  std::string line;      // the whole line, for messages
  int window = 0;        // the window it is in: Screen::windows[window]

  int middleX() const { return x + width / 2; }
  int middleY() const { return y + height / 2; }
  // The value of `key="..."` among the facts; nullopt without it.
  std::optional<std::string> fact(const std::string& key) const;
  bool has(const std::string& text) const { return facts.find(text) != std::string::npos; }
};

// Whether two views' visible parts share a pixel.
inline bool overlap(const Shown& a, const Shown& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// What to look for: a kind of view, a piece of its facts, the n-th match.
struct Match {
  std::string kind;     // empty: any
  std::string has;      // a piece of the facts ("title=\"Send\""); empty: any
  int nth = 0;          // 0 the first match (in the list's order), -1 the last
  bool reachable = true;  // only views a click reaches
  // Only views inside this rectangle (window pixels; width 0: anywhere).
  int inX = 0, inY = 0, inWidth = 0, inHeight = 0;

  static Match button(const std::string& title) { return {"Button", "title=\"" + title + "\""}; }
  static Match label(const std::string& text) { return {"Label", "text=\"" + text + "\""}; }
  // Any view whose facts hold text="..." exactly.
  static Match text(const std::string& text) { return {"", "text=\"" + text + "\""}; }
  // Any view whose facts hold `piece`.
  static Match containing(const std::string& piece) { return {"", piece}; }
  static Match kindOf(const std::string& kind) { return {kind, ""}; }
  // The same match, changed.
  Match at(int n) const {
    Match m = *this;
    m.nth = n;
    return m;
  }
  Match evenCovered() const {
    Match m = *this;
    m.reachable = false;
    return m;
  }
  Match within(const Shown& area) const {
    Match m = *this;
    m.inX = area.x, m.inY = area.y, m.inWidth = area.width, m.inHeight = area.height;
    return m;
  }
  std::string describe() const;
};

struct Screen {
  bool valid = false;
  bool landscape = false;
  bool still = false;  // nothing on its way in an animation
  unsigned long long frame = 0;
  double scale = 1;
  std::vector<Shown> views;
  std::vector<std::string> windows;  // each window's line ("window level 0 key top=...")
  std::vector<std::string> appeared;  // every screen class shown since the start
  std::string text;  // the list as read

  // Reads the list; an invalid screen when the file is missing or cut.
  static Screen read(const std::string& path);
  std::vector<const Shown*> all(const Match& m) const;
  std::optional<Shown> find(const Match& m) const;
  // The views under `parent` (deeper and after it, before its next sibling).
  std::vector<const Shown*> inside(const Shown& parent) const;
};

}  // namespace journey
