/*
 * Splits a chat text into emoticon codes and plain runs, places them in rows and builds the views.
 * assembleMessageAtIndex reads both stored lists, layout computes the frames without making views,
 * and assemble turns each piece into an image view or a label. Layout and getImageRange share the
 * same scanner, so they agree on what counts as a code. A piece carries only the code's index,
 * which is then used in the list of picture names, so the two lists must keep the same order.
 */
#include "iPad/UI/chat/EmotionTextView.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Controls.h"

namespace chat::emotion {

namespace ui = platform::ui;

namespace {

// A list of texts as stored: an array, or archived bytes (a property list
// holding the array, or a keyed archive whose objects are the texts).
std::vector<std::string> readList(const char* key) {
  auto& defaults = platform::UserDefaults::standard();
  std::vector<std::string> out;
  // Entries that are not strings are skipped, and so is "$null", the placeholder a keyed archive
  // keeps among its objects.
  auto collect = [&out](const platform::Array& items) {
    for (const auto& v : items)
      if (v.isString() && v.asString() != "$null") out.push_back(v.asString());
  };
  if (auto array = defaults.arrayForKey(key)) {
    collect(*array);
    return out;
  }
  auto data = defaults.dataForKey(key);
  if (!data) return out;
  auto value = platform::plist::parse(std::string(data->begin(), data->end()));
  if (!value) return out;
  if (const auto* array = value->array())
    collect(*array);
  else if (const auto* objects = (*value)["$objects"].array())
    collect(*objects);
  return out;
}

// Tells a character's byte count from its first byte: 0xC3 gives 2, 0xE4 gives 3, 0xF0 gives 4. A
// byte that cannot lead a character counts as 1, so the caller's loop still moves forward.
size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;
}

// Hands `part(code, text)` each part of `text` in order: the code's index
// for a code, -1 for a run of other characters. One pass from the left:
// at each place the codes are tried in list order, so the cost is the
// text's length times the codes that start with its byte, never the square
// of the length. No codes, no parts.
template <class PartFn>
void forEachPart(std::string_view text, const std::vector<std::string>& codes, PartFn&& part) {
  if (codes.empty()) return;
  std::array<bool, 256> starts{};
  for (const auto& c : codes)
    if (!c.empty()) starts[static_cast<unsigned char>(c[0])] = true;
  // Start of the plain run not yet handed out. For "hi:)x" with the code ":)", the match at 2
  // hands out "hi" and then the code, run becomes 4, and "x" follows after the loop.
  size_t run = 0;
  for (size_t i = 0; i < text.size();) {
    int found = -1;
    if (starts[static_cast<unsigned char>(text[i])]) {
      // The search stops at the first match in list order. If ":)" is listed before ":))", the
      // text ":))" gives the code ":)" and a plain ")".
      for (size_t k = 0; k < codes.size() && found < 0; ++k)
        if (!codes[k].empty() && text.compare(i, codes[k].size(), codes[k]) == 0) found = int(k);
    }
    if (found < 0) {
      ++i;
      continue;
    }
    if (i > run) part(-1, text.substr(run, i - run));
    const size_t n = codes[size_t(found)].size();
    part(found, text.substr(i, n));
    i += n;
    run = i;
  }
  if (run < text.size()) part(-1, text.substr(run));
}

}  // namespace

std::vector<std::string> storedCodes() { return readList(kEmotionsTextKey); }
std::vector<std::string> storedImageNames() { return readList(kListEmotionKey); }

bool checkEmotions(const std::string& text, const std::vector<std::string>& codes) {
  // An empty code is skipped because find would report it in every text.
  return std::any_of(codes.begin(), codes.end(),
                     [&](const std::string& c) { return !c.empty() && text.find(c) != std::string::npos; });
}

bool laysOutEmotions(const std::string& text, const std::vector<std::string>& codes) {
  // The limit is in bytes, not characters: 4096 bytes hold 1365 characters of three bytes. The
  // cheap length test comes first and spares long texts the search.
  return text.size() <= kMaxEmotionTextBytes && checkEmotions(text, codes);
}

std::vector<std::string> getImageRange(const std::string& text, const std::vector<std::string>& codes) {
  std::vector<std::string> parts;
  forEachPart(text, codes, [&parts](int, std::string_view part) { parts.emplace_back(part); });
  return parts;
}

Layout layout(const std::string& text, const std::vector<std::string>& codes, const ui::Font& font) {
  Layout out;
  // Each distinct character is measured once: a text repeats few of them.
  std::unordered_map<std::string, ui::Size> measured;
  auto measure = [&](const std::string& ch) {
    auto it = measured.find(ch);
    if (it == measured.end()) it = measured.emplace(ch, ui::measureText(ch, font, kWrapX)).first;
    return it->second;
  };
  double top = 0, maxWidth = 0;
  size_t lineStart = 0;
  // Each pass lays out one line between newlines. A trailing newline still gets its own empty row,
  // so "a\n" is 38 points high, while an empty text gets no pieces and no height.
  while (!text.empty() && lineStart <= text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string_view line = std::string_view(text).substr(lineStart, lineEnd - lineStart);
    double x = 0, rowTop = top, lineWidth = 0;
    bool wrapped = false;
    // The piece the next plain character joins, when it stays on its row.
    size_t openRun = SIZE_MAX;
    // Breaks only once the position has reached 730, so the last piece of a row may stick out.
    // With codes alone, the 41st starts at 720 and ends at 738, and the 42nd opens the next row.
    auto breakIfFull = [&] {
      if (x < kWrapX) return;
      rowTop += kRowHeight;
      x = 0;
      wrapped = true;
      openRun = SIZE_MAX;
    };
    forEachPart(line, codes, [&](int code, std::string_view part) {
      if (code >= 0) {
        breakIfFull();
        out.pieces.push_back({code, std::string(part), ui::Rect(x, rowTop, kCodeSide, kCodeSide)});
        openRun = SIZE_MAX;
        x += kCodeSide;
        lineWidth = wrapped ? kWrapX : x;
        return;
      }
      for (size_t i = 0; i < part.size();) {
        // Capped at the bytes left, so a character cut short at the end of a part does not read
        // past it.
        const size_t n = std::min(utf8Length(static_cast<unsigned char>(part[i])), part.size() - i);
        const std::string ch(part.substr(i, n));
        i += n;
        const ui::Size s = measure(ch);
        breakIfFull();
        if (openRun == SIZE_MAX) {
          // An index is kept instead of a pointer, because adding pieces can move the vector's
          // storage.
          openRun = out.pieces.size();
          out.pieces.push_back({-1, std::string(), ui::Rect(x, rowTop, 0, 0)});
        }
        Piece& run = out.pieces[openRun];
        run.text += ch;
        run.frame.size.width += s.width;
        run.frame.size.height = std::max(run.frame.size.height, s.height);
        x += s.width;
        lineWidth = wrapped ? kWrapX : x;
      }
    });
    // Once any line has wrapped or reached 730, the whole view is 730 wide; otherwise it is as
    // wide as its longest line.
    maxWidth = (maxWidth >= kWrapX || lineWidth >= kWrapX) ? kWrapX : std::max(maxWidth, lineWidth);
    top = rowTop + kRowHeight;
    if (lineEnd == text.size()) break;
    lineStart = lineEnd + 1;
  }
  out.frame = ui::Rect(5, 7, maxWidth, top);
  return out;
}

std::shared_ptr<ui::View> assemble(const Layout& layout, const std::vector<std::string>& names, const ui::Font& font) {
  auto view = ui::make<ui::View>(layout.frame);
  for (const auto& piece : layout.pieces) {
    if (piece.code >= 0) {
      auto image = ui::make<ui::ImageView>(piece.frame);
      // A code without a matching picture name keeps its place as an image view with no picture.
      if (size_t(piece.code) < names.size()) image->setImage(ui::Image::named(names[size_t(piece.code)]));
      view->addSubview(image);
    } else {
      auto label = ui::make<ui::Label>(piece.frame);
      label->setFont(font);
      label->setText(piece.text);
      label->setBackgroundColor(ui::Color::clear());
      view->addSubview(label);
    }
  }
  return view;
}

std::shared_ptr<ui::View> assembleMessageAtIndex(const std::string& text, const ui::Font& font) {
  const auto codes = storedCodes();
  return assemble(layout(text, codes, font), storedImageNames(), font);
}

}  // namespace chat::emotion
