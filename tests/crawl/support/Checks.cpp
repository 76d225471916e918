#include "tests/crawl/support/Checks.h"

#include <cstdlib>

#include "tests/crawl/support/Facts.h"

namespace crawl {

namespace {

using journey::Screen;
using journey::Shown;

// A view a person acts on.
bool isControl(const Shown& v) { return flag(v, "taps") || flag(v, "edits"); }

// Where a view shows something a person reads or touches: a control's
// whole rectangle, a text's ink (a label is often wider than its text).
Box presence(const Shown& v) {
  if (isControl(v)) return boxOf(v);
  if (auto ink = bare(v, "ink")) return common(parseBox(*ink), boxOf(v));
  return {};
}

int area(const Box& b) { return b.empty() ? 0 : b.width * b.height; }

// The window's size in pixels, from its views (the first view of each
// window is as large as it gets in practice; the screen line has points).
int windowArea(const Screen& s) {
  int a = 0;
  for (const auto& v : s.views) a = std::max(a, v.width * v.height);
  return a;
}

// The view under `parent` on the way to `v` (v itself when it is a child).
int childToward(const std::vector<int>& parents, int parent, int v) {
  while (v >= 0 && parents[size_t(v)] != parent) v = parents[size_t(v)];
  return v;
}

// Their nearest common holder, -1 for the window.
int commonHolder(const std::vector<int>& parents, int a, int b) {
  for (int p = a; p >= 0; p = parents[size_t(p)])
    if (holds(parents, p, b)) return p;
  return -1;
}

// Whether `upper` (later in the list, drawn above) lies in something laid
// over the screen beneath it as a whole: a pop-over's or an alert's
// backdrop, a presented screen. A view that big under a control is no fault.
bool overlaid(const Screen& s, const std::vector<int>& parents, int lower, int upper) {
  if (s.views[size_t(lower)].window != s.views[size_t(upper)].window) return true;
  int top = childToward(parents, commonHolder(parents, lower, upper), upper);
  return top >= 0 && area(boxOf(s.views[size_t(top)])) * 2 >= windowArea(s);
}

// Whether a touch that reaches view `hit` does something: it, or what
// holds it, takes taps.
bool acts(const Screen& s, const std::vector<int>& parents, int hit) {
  for (int p = hit; p >= 0; p = parents[size_t(p)])
    if (isControl(s.views[size_t(p)]) || flag(s.views[size_t(p)], "row")) return true;
  return false;
}

// A surface a page's controls are laid on (a video picture that takes a
// tap to show them again): a control of no words or picture of its own,
// beneath the other view and wholly around it. One thing under another
// on purpose, not two controls drawn over each other.
bool backdropOf(const Shown& under, const Box& over) {
  if (!isControl(under)) return false;
  for (const char* key : {"title", "text", "label", "placeholder", "image"})
    if (!under.fact(key).value_or("").empty()) return false;
  return common(boxOf(under), over).width == over.width && common(boxOf(under), over).height == over.height;
}

// Whether `v` is, or lies in, a notice banner: it slides over the top of
// whatever shows for a few seconds, over it on purpose.
bool inBanner(const Screen& s, const std::vector<int>& parents, int v) {
  for (int p = v; p >= 0; p = parents[size_t(p)])
    if (s.views[size_t(p)].kind == "Banner") return true;
  return false;
}

std::string where(const Shown& v) {
  return std::to_string(v.x) + "," + std::to_string(v.y) + " " + std::to_string(v.width) + "x" +
         std::to_string(v.height);
}

}  // namespace

std::vector<int> parentsOf(const Screen& s) {
  std::vector<int> parents(s.views.size(), -1);
  std::vector<int> open;  // the chain of holders down to the last view
  for (size_t i = 0; i < s.views.size(); ++i) {
    const Shown& v = s.views[i];
    if (i > 0 && v.window != s.views[i - 1].window) open.clear();
    while (!open.empty() && s.views[size_t(open.back())].depth >= v.depth) open.pop_back();
    parents[i] = open.empty() ? -1 : open.back();
    open.push_back(int(i));
  }
  return parents;
}

bool holds(const std::vector<int>& parents, int a, int b) {
  for (int p = b; p >= 0; p = parents[size_t(p)])
    if (p == a) return true;
  return false;
}

std::vector<Flaw> checkScreen(const Screen& s) {
  std::vector<Flaw> flaws;
  auto parents = parentsOf(s);
  const int n = int(s.views.size());
  for (int i = 0; i < n; ++i) {
    const Shown& v = s.views[size_t(i)];
    if (flag(v, "cut")) flaws.push_back({"cut", nameOf(v), "its text does not fit its box (" + where(v) + ")"});
    if (auto font = bare(v, "font"); font && std::atof(font->c_str()) < kReadablePoints)
      flaws.push_back({"small-text", nameOf(v), "drawn at " + *font + " points"});
    if (auto missing = bare(v, "missing-glyphs"))
      flaws.push_back({"missing-glyph", nameOf(v), *missing + " characters drawn as the missing-glyph box"});
    if (flag(v, "outside") && (isControl(v) || flag(v, "row") || area(presence(v)) > 0))
      flaws.push_back({"outside", nameOf(v), "lies partly off the window (" + where(v) + " shown)"});
    if (v.covered && isControl(v)) {
      int hit = v.under;
      if (hit >= 0 && hit < n && !holds(parents, i, hit) && !overlaid(s, parents, i, hit) && !acts(s, parents, hit))
        flaws.push_back(
            {"covered", nameOf(v),
             "a tap at its middle reaches " + nameOf(s.views[size_t(hit)]) + " (" + where(s.views[size_t(hit)]) + ")"});
    }
    if (v.kind == "AlertView" && v.fact("title").value_or("").empty() && v.fact("message").value_or("").empty())
      flaws.push_back({"empty-alert", nameOf(v), "an alert without a title or a message"});
    if (v.kind == "ActionSheet" && v.fact("title").value_or("").empty())
      flaws.push_back({"empty-alert", nameOf(v), "a sheet without a title"});
    if (bare(v, "screen") == "AlertController") {
      bool says = false;
      for (int j = i + 1; j < n && holds(parents, i, j); ++j)
        if (s.views[size_t(j)].kind == "Label" && !s.views[size_t(j)].fact("text").value_or("").empty()) says = true;
      if (!says) flaws.push_back({"empty-alert", "AlertController", "an alert without a title or a message"});
    }
  }
  // Two things a person reads or touches drawn over each other.
  for (int a = 0; a < n; ++a) {
    Box pa = presence(s.views[size_t(a)]);
    if (pa.empty() || flag(s.views[size_t(a)], "row")) continue;
    for (int b = a + 1; b < n; ++b) {
      Box pb = presence(s.views[size_t(b)]);
      if (pb.empty() || flag(s.views[size_t(b)], "row")) continue;
      if (holds(parents, a, b) || overlaid(s, parents, a, b) || backdropOf(s.views[size_t(a)], pb)) continue;
      if (inBanner(s, parents, a) != inBanner(s, parents, b)) continue;
      Box both = common(pa, pb);
      // A few pixels: antialiased edges and rounding meet without a fault.
      if (both.width < 3 || both.height < 3) continue;
      flaws.push_back({"overlap", nameOf(s.views[size_t(a)]) + " and " + nameOf(s.views[size_t(b)]),
                       "drawn over each other at " + std::to_string(both.x) + "," + std::to_string(both.y) + " " +
                           std::to_string(both.width) + "x" + std::to_string(both.height)});
    }
  }
  return flaws;
}

}  // namespace crawl
