/*
 * Splits a view's facts at blanks, keeping a quoted value inside its word, so that bare() and
 * flag() never take text within a title for a fact of its own. The box helpers do the geometry on
 * positions and sizes, and nameOf() picks the first telling fact to name a view by.
 */
#include "tests/crawl/support/Facts.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace crawl {

namespace {

// The facts' words outside quotes, each with its offset.
std::vector<std::pair<std::string, size_t>> words(const std::string& facts) {
  std::vector<std::pair<std::string, size_t>> out;
  std::string word;
  size_t start = 0;
  bool quoted = false;
  // One step past the end reads as a blank, so the last word is stored too.
  for (size_t i = 0; i <= facts.size(); ++i) {
    char c = i < facts.size() ? facts[i] : ' ';
    if (quoted) {
      // A quote closes a value where a blank or the end follows it.
      if (c == '"' && (i + 1 >= facts.size() || facts[i + 1] == ' ')) quoted = false;
      word += c;
      continue;
    }
    if (c == '"') {
      quoted = true;
      word += c;
      continue;
    }
    if (c == ' ') {
      if (!word.empty()) out.emplace_back(word, start);
      word.clear();
      start = i + 1;
      continue;
    }
    word += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> bare(const journey::Shown& v, const std::string& key) {
  auto all = words(v.facts);
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& w = all[i].first;
    if (w.rfind(key + "=", 0) != 0 || w.find('"') != std::string::npos) continue;
    std::string value = w.substr(key.size() + 1);
    // The blank splits "ink=10,20 30x40" into two words, so the size comes from the next one.
    if (key == "ink" && i + 1 < all.size()) value += " " + all[i + 1].first;
    return value;
  }
  return std::nullopt;
}

bool flag(const journey::Shown& v, const std::string& word) {
  for (const auto& [w, at] : words(v.facts))
    if (w == word || w.rfind(word + "=", 0) == 0) return true;
  return false;
}

Box parseBox(const std::string& text) {
  Box b;
  if (std::sscanf(text.c_str(), "%d,%d %dx%d", &b.x, &b.y, &b.width, &b.height) != 4) return {};
  return b;
}

Box common(const Box& a, const Box& b) {
  int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  int r = std::min(a.right(), b.right()), bottom = std::min(a.bottom(), b.bottom());
  // Boxes that only touch share nothing: x from 0 to 10 and from 10 to 20 give r = x = 10.
  if (r <= x || bottom <= y) return {};
  return {x, y, r - x, bottom - y};
}

std::string nameOf(const journey::Shown& v) {
  for (const char* key : {"title", "text", "label", "placeholder", "image"}) {
    auto value = v.fact(key);
    if (value && !value->empty()) {
      std::string shown = *value;
      // A text of 41 bytes keeps 37 and gains three dots, so 40 is the longest shown.
      if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
      return v.kind + " \"" + shown + "\"";
    }
  }
  if (auto tag = bare(v, "tag")) return v.kind + " tag " + *tag;
  return v.kind;
}

}  // namespace crawl
