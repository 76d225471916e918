// What is wrong with one screen as the window lists it (ViewList.h), seen
// without touching it: controls drawn over each other or lying partly off
// the window, a control a tap cannot reach, text cut or drawn too small to
// read, characters drawn as the missing-glyph box, an alert or sheet that
// says nothing. Test thread only.
#pragma once

#include <string>
#include <vector>

#include "tests/journeys/support/Screen.h"

namespace crawl {

// One fault on the screen: its kind ("overlap", "outside", "covered",
// "cut", "small-text", "missing-glyph", "empty-alert"), the view it is
// about as a person would name it, and what the list says of it.
struct Flaw {
  std::string kind;
  std::string subject;
  std::string detail;
};

// Text smaller than this many points is too small to read.
constexpr double kReadablePoints = 9;

std::vector<Flaw> checkScreen(const journey::Screen& s);

// The list's tree: each view's parent (its line number), -1 for a
// window's own views.
std::vector<int> parentsOf(const journey::Screen& s);
// Whether view `a` is `b` or holds it.
bool holds(const std::vector<int>& parents, int a, int b);

}  // namespace crawl
