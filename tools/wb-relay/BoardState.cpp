/*
 * Replays whiteboard commands into per-page lists of stored elements and prints the result as
 * JSON. apply() splits a command into fields, finds the page through pageOf(), and then either
 * appends through add(), moves the undo cursor, or rewrites one element in place. syncData() goes
 * the other way: it joins what shown() returns for a page into one ':'-separated string. A page's
 * cursor stays at -1 or between 0 and its element count, and the other methods rely on that range.
 * Nothing here locks, so callers must serialise their calls.
 */
#include "tools/wb-relay/BoardState.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "whiteboard/WhiteboardText.h"

namespace wbrelay {

namespace {

const char kBoard[] = "base";

// Rebuilds a command tail: the fields draw, base, 1, shape, line with `from` 3 give "shape>line".
// A `from` past the end gives an empty string.
std::string joined(const std::vector<std::string>& f, size_t from) {
  std::string out;
  for (size_t i = from; i < f.size(); ++i) out += (i > from ? ">" : "") + f[i];
  return out;
}

// Text that does not start with a number reads as 0, which the page checks reject because pages
// count from 1.
int integer(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }
double number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

std::string printed(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// A text element's text as a stored command carries it: one field, no ':'.
std::string storedText(const std::string& text) {
  // A stored element is split again at '>' when it is moved or painted, so a raw '>' here would
  // shift the fields behind it.
  std::string out;
  for (char c : wbtext::asciiEscaped(text)) {
    if (c == ':')
      out += "\\u003a";
    else if (c == '>')
      out += "\\u003e";
    else
      out += c;
  }
  return out;
}

}  // namespace

// A board starts with one page and pages are not removed, so page 1, the initial current page,
// exists from the start.
BoardState::BoardState() : pages_(1) {}

std::vector<std::string> BoardState::Page::visible() const {
  size_t n = elements.size();
  // With 3 elements, cursor -1 shows 3 and cursor 1 shows the first. The rest stay stored so that
  // a redo can bring them back.
  size_t shown = cursor < 0 ? n : std::min(n, static_cast<size_t>(cursor));
  return {elements.begin(), elements.begin() + static_cast<long>(shown)};
}

std::vector<std::string> BoardState::shown(int page) const {
  if (page < 1 || page > pageCount()) return {};
  return pages_[static_cast<size_t>(page - 1)].visible();
}

BoardState::Page* BoardState::pageOf(const std::vector<std::string>& f) {
  if (f.size() < 3 || f[1] != kBoard) return nullptr;  // another document's page: not kept
  int page = integer(f[2]);
  if (page < 1 || page > pageCount()) return nullptr;
  // The pointer leads into pages_, so it must not be held across the "page" command, whose
  // emplace_back may move the pages.
  return &pages_[static_cast<size_t>(page - 1)];
}

// As a member's canvas adds an element: what was undone goes, and a moved
// cursor moves past the new element.
void BoardState::add(Page& page, std::string element) {
  // With 3 elements and the cursor at 1, the last two are dropped, the cursor becomes 2 and the
  // new element is the second. The cursor is then at the end again.
  int n = static_cast<int>(page.elements.size());
  if (page.cursor >= 0 && page.cursor < n) page.elements.resize(static_cast<size_t>(page.cursor));
  if (page.cursor >= 0) ++page.cursor;
  page.elements.push_back(std::move(element));
}

void BoardState::apply(const std::string& command) {
  auto f = wbtext::fields(command);
  if (f.empty()) return;
  if (f[0] == "navi" && f.size() >= 3) {
    int page = integer(f[2]);
    if (f[1] == kBoard && page >= 1 && page <= pageCount()) currentPage_ = page;
    return;
  }
  if (f[0] == "page") {
    // A new page of the document on show; each member goes to it.
    pages_.emplace_back();
    currentPage_ = pageCount();
    return;
  }
  if (f[0] != "draw" || f.size() < 5) return;
  Page* page = pageOf(f);
  if (!page) return;
  const std::string& kind = f[3];
  if (kind == "shape") {
    if (f[4] == "clear") {
      page->elements.clear();
      page->cursor = -1;
      return;
    }
    add(*page, joined(f, 3));
  } else if (kind == "text" && f.size() >= 11) {
    // The stored form drops the first three fields, so the text's position lies at indexes 1 and 2
    // and its wording at 7. The move and paint branches below count on these places.
    add(*page, "text>" + f[4] + ">" + f[5] + ">" + f[6] + ">" + f[7] + ">" + f[8] + ">" + f[9] + ">" +
                   storedText(f[10]) + ">");
  } else if (kind == "control") {
    const std::string& control = f[4];
    int n = static_cast<int>(page->elements.size());
    if (control == "direct") {
      if (f.size() >= 8) page->scroll = joined(f, 3);
    } else if (control == "undo") {
      // The first undo turns "show everything" into a real position: with 3 elements the cursor
      // goes from -1 to 3 and then to 2. A redo brings it back to 3, not to -1, which shows the
      // same elements.
      if (page->cursor < 0) page->cursor = n;
      if (page->cursor > 0) --page->cursor;
    } else if (control == "redo") {
      if (page->cursor >= 0 && page->cursor < n) ++page->cursor;
    } else if ((control == "move" && f.size() >= 8) || (control == "paint" && f.size() >= 10)) {
      int index = integer(f[5]);
      if (index < 0 || index >= n) return;
      std::string& element = page->elements[static_cast<size_t>(index)];
      auto e = wbtext::fields(element);
      bool text = !e.empty() && e[0] == "text";
      if (control == "move" && text && e.size() >= 3) {
        // A text is put where the move says, as the canvas does.
        e[1] = printed("%.5f", number(f[6]));
        e[2] = printed("%.5f", number(f[7]));
      } else if (control == "move" && e.size() >= 4) {
        // A shape's points are drawn less its origin: the move shifts it.
        e[2] = printed("%.1f", number(e[2]) + number(f[6]));
        // An origin of 10.0, 5.0 moved by 2.5, -1 becomes 12.5, 4.0.
        e[3] = printed("%.1f", number(e[3]) + number(f[7]));
      } else if (control == "paint" && text && e.size() >= 4) {
        e[3] = f[6];
      } else if (control == "paint" && e.size() >= 8) {
        e[4] = f[6];
        e[5] = printed("%.1f", number(f[7]));
        e[6] = f[8];
        e[7] = f[9];
      }
      element = joined(e, 0);
    }
  }
}

std::string BoardState::syncData() const {
  nlohmann::json pages = nlohmann::json::object();
  for (int k = 1; k <= pageCount(); ++k) {
    std::string list;
    // Undone elements are left out. They lie behind the shown ones, so the indexes of the shown
    // elements stay the same.
    for (const auto& element : shown(k)) list += element + ":";
    const std::string& scroll = pages_[static_cast<size_t>(k - 1)].scroll;
    if (!scroll.empty()) list += scroll + ":";
    pages[std::to_string(k)] = {{"command_list", list}, {"page_info", ""}};
  }
  // With two pages and the first on show, "doc_info" is "2>1>base" and "current_page" is
  // "0>base>1".
  nlohmann::json data = {
      {"documents",
       {{kBoard,
         {{"doc_info", std::to_string(pageCount()) + ">" + std::to_string(currentPage_) + ">" + kBoard},
          {"pages", pages}}}}},
      {"current_page", std::string("0>") + kBoard + ">" + std::to_string(currentPage_)}};
  return data.dump();
}

}  // namespace wbrelay
