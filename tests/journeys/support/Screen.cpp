/*
 * Parses the client's text list into a Screen and answers searches on it. read() checks the header
 * line, then sorts later lines into appeared names, windows and views, keeping the views in file
 * order. That order carries meaning: a view belongs to the last window listed before it, and its
 * descendants are the deeper views right after it. all() filters by a Match, find() picks one of
 * its results, and fact() pulls one quoted value from a view's facts.
 */
#include "tests/journeys/support/Screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace journey {

std::optional<std::string> Shown::fact(const std::string& key) const {
  std::string start = key + "=\"";
  size_t at = 0;
  // A key at the start or after a blank: "text=" is no match inside "detail_text=".
  while ((at = facts.find(start, at)) != std::string::npos) {
    if (at == 0 || facts[at - 1] == ' ') break;
    at += start.size();
  }
  if (at == std::string::npos) return std::nullopt;
  size_t from = at + start.size();
  // The value ends at the quote before the next " key=" or the line's end.
  size_t end = facts.size();
  // A value with no closing quote runs to the end of the facts, since end starts there.
  for (size_t i = from; i < facts.size(); ++i) {
    if (facts[i] != '"') continue;
    if (i + 1 == facts.size() || facts[i + 1] == ' ') {
      end = i;
      break;
    }
  }
  return facts.substr(from, end - from);
}

std::string Match::describe() const {
  std::string s = kind.empty() ? "a view" : "a " + kind;
  if (!has.empty()) s += " with " + has;
  if (nth != 0) s += " (match " + std::to_string(nth) + ")";
  if (!reachable) s += " (covered or not)";
  return s;
}

Screen Screen::read(const std::string& path) {
  Screen s;
  std::ifstream in(path);
  if (!in) return s;
  std::stringstream whole;
  whole << in.rdbuf();
  s.text = whole.str();
  std::istringstream lines(s.text);
  std::string line;
  if (!std::getline(lines, line) || line.rfind("screen ", 0) != 0) return s;
  s.landscape = line.find(" landscape") != std::string::npos;
  s.still = line.find(" still") != std::string::npos;
  if (size_t at = line.find(" frame "); at != std::string::npos) s.frame = std::stoull(line.substr(at + 7));
  if (size_t at = line.find(" scale "); at != std::string::npos) s.scale = std::stod(line.substr(at + 7));
  while (std::getline(lines, line)) {
    if (line.rfind("appeared", 0) == 0) {
      std::istringstream names(line.substr(8));
      for (std::string name; names >> name;) s.appeared.push_back(name);
      continue;
    }
    if (line.rfind("window ", 0) == 0) {
      s.windows.push_back(line);
      continue;
    }
    Shown v;
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    // Two blanks of indent make one level, so four blanks give depth 2.
    v.depth = int(indent / 2);
    v.line = line.substr(indent);
    char kind[128] = {};
    int used = 0;
    // %n is not counted among the five conversions. For "Button 10,20 30x40 title=..." used is 18,
    // and the facts start at 19, past the blank. A line of another form is skipped.
    if (std::sscanf(v.line.c_str(), "%127s %d,%d %dx%d%n", kind, &v.x, &v.y, &v.width, &v.height, &used) != 5) continue;
    v.kind = kind;
    v.window = std::max(0, int(s.windows.size()) - 1);
    v.facts = used < int(v.line.size()) ? v.line.substr(size_t(used) + 1) : std::string();
    if (v.facts == "covered" || v.facts.rfind("covered ", 0) == 0) {
      v.covered = true;
      // Eight characters are "covered " with its blank; min() covers the bare word, which has
      // seven.
      v.facts.erase(0, std::min(v.facts.size(), size_t(8)));
      // "under=N": the view a click at its middle reaches.
      if (v.facts.rfind("under=", 0) == 0) {
        size_t end = v.facts.find(' ');
        v.under = std::atoi(v.facts.c_str() + 6);
        v.facts.erase(0, end == std::string::npos ? v.facts.size() : end + 1);
      }
    }
    s.views.push_back(std::move(v));
  }
  s.valid = true;
  return s;
}

// The pointers lead into views, so they hold only while this Screen lives and its views stay
// unchanged.
std::vector<const Shown*> Screen::all(const Match& m) const {
  std::vector<const Shown*> out;
  for (const auto& v : views) {
    if (!m.kind.empty() && v.kind != m.kind) continue;
    if (!m.has.empty() && !v.has(m.has)) continue;
    if (m.reachable && v.covered) continue;
    // The view's middle decides, with the right and bottom edges outside: inX 100 and inWidth 50
    // take 100 to 149.
    if (m.inWidth > 0 && (v.middleX() < m.inX || v.middleX() >= m.inX + m.inWidth || v.middleY() < m.inY ||
                          v.middleY() >= m.inY + m.inHeight))
      continue;
    out.push_back(&v);
  }
  return out;
}

std::optional<Shown> Screen::find(const Match& m) const {
  auto found = all(m);
  if (found.empty()) return std::nullopt;
  // With three matches, -1 gives index 2 and -3 gives 0; -4 gives -1 and so nothing.
  int n = m.nth < 0 ? int(found.size()) + m.nth : m.nth;
  if (n < 0 || n >= int(found.size())) return std::nullopt;
  return *found[size_t(n)];
}

std::vector<const Shown*> Screen::inside(const Shown& parent) const {
  std::vector<const Shown*> out;
  for (size_t i = 0; i < views.size(); ++i) {
    // Compared by content, not address, because find() hands out copies.
    if (views[i].line != parent.line || views[i].depth != parent.depth) continue;
    for (size_t j = i + 1; j < views.size() && views[j].depth > parent.depth; ++j) out.push_back(&views[j]);
    break;
  }
  return out;
}

}  // namespace journey
