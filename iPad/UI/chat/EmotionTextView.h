// The emoticon text view of a chat bubble: a text holding emoticon codes is
// drawn as 18 x 18 pictures for the codes and the other characters as text,
// in rows of 19 points that wrap at x = 730. The codes and their picture
// names are the two lists the chat screen stores in the user defaults
// ("emotionsText", "listEmotion"): the picture of code i is name i.
//
// The text comes from other users, so the work is bounded: the split is one
// left-to-right scan, each run of plain characters on a row is one label
// (its characters measured once each per layout), and a text longer than
// kMaxEmotionTextBytes is left to the bubble's plain text view.
//
// Threads: main thread for the views; the splitting and the layout are pure.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {
class View;
}

namespace chat::emotion {

inline constexpr const char* kEmotionsTextKey = "emotionsText";
inline constexpr const char* kListEmotionKey = "listEmotion";
inline constexpr double kWrapX = 730;
inline constexpr double kRowHeight = 19;
inline constexpr double kCodeSide = 18;
// The longest text laid out with pictures (a long chat line with room to
// spare); a longer one is shown as plain text, pictures and all as codes.
inline constexpr size_t kMaxEmotionTextBytes = 4096;

// The stored codes and picture names (empty when none are stored or the
// stored bytes are not a list of texts).
std::vector<std::string> storedCodes();
std::vector<std::string> storedImageNames();

// Whether the text holds any of the codes.
bool checkEmotions(const std::string& text, const std::vector<std::string>& codes);
// Whether the bubble lays the text out with pictures: it holds a code and
// is no longer than kMaxEmotionTextBytes.
bool laysOutEmotions(const std::string& text, const std::vector<std::string>& codes);
// The text's parts in order, each a code or a run of other characters; the
// earliest occurrence wins, and of codes at the same place the one earlier
// in the list.
std::vector<std::string> getImageRange(const std::string& text, const std::vector<std::string>& codes);

// One placed part of the view.
struct Piece {
  int code = -1;     // index of the code, or -1 for plain text
  std::string text;  // the run of characters on one row, or the code's text
  platform::ui::Rect frame;
};
struct Layout {
  std::vector<Piece> pieces;
  platform::ui::Rect frame;  // of the whole view, at (5, 7)
};
// Where every part of the text goes with the font: characters advance by
// their own measured widths and a row breaks before the piece that would
// start at or past x = 730; each row's run of characters is one piece.
Layout layout(const std::string& text, const std::vector<std::string>& codes, const platform::ui::Font& font);
// The view of a layout: an image view per code (picture name i of `names`)
// and a clear label per run of characters, with the font.
std::shared_ptr<platform::ui::View> assemble(const Layout& layout, const std::vector<std::string>& names,
                                             const platform::ui::Font& font);
// The view of a text with the stored lists (the bubble's
// assembleMessageAtIndex).
std::shared_ptr<platform::ui::View> assembleMessageAtIndex(const std::string& text, const platform::ui::Font& font);

}  // namespace chat::emotion
