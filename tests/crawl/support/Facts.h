// The facts of a listed view that are bare words ("taps", "cut",
// "screen=ChatViewController", "ink=10,20 30x40"), read past the quoted
// texts, so a title holding the word is no match. Test thread only.
#pragma once

#include <optional>
#include <string>

#include "tests/journeys/support/Screen.h"

namespace crawl {

// The value after `key=` of a bare fact; nullopt without it. "ink" gives
// both of its words ("10,20 30x40").
std::optional<std::string> bare(const journey::Shown& v, const std::string& key);
// Whether the bare word (or `word=...`) is among the facts.
bool flag(const journey::Shown& v, const std::string& word);

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
};
inline Box boxOf(const journey::Shown& v) { return {v.x, v.y, v.width, v.height}; }
// "x,y wxh" read; an empty box when it does not read.
Box parseBox(const std::string& text);
// The part two boxes share (empty when none).
Box common(const Box& a, const Box& b);

// What a view is called in a finding: its class and its title, text,
// label or image, as a person would name it ("Button \"Send\"").
std::string nameOf(const journey::Shown& v);

}  // namespace crawl
