#include "iPad/UI/chat/EmotionTextView.h"

#include <algorithm>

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

size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;
}

int codeIndex(const std::string& part, const std::vector<std::string>& codes) {
  for (size_t i = 0; i < codes.size(); ++i)
    if (!codes[i].empty() && codes[i] == part) return int(i);
  return -1;
}

}  // namespace

std::vector<std::string> storedCodes() { return readList(kEmotionsTextKey); }
std::vector<std::string> storedImageNames() { return readList(kListEmotionKey); }

bool checkEmotions(const std::string& text, const std::vector<std::string>& codes) {
  return std::any_of(codes.begin(), codes.end(),
                     [&](const std::string& c) { return !c.empty() && text.find(c) != std::string::npos; });
}

std::vector<std::string> getImageRange(const std::string& text, const std::vector<std::string>& codes) {
  std::vector<std::string> parts;
  if (codes.empty()) return parts;
  size_t from = 0;
  while (from < text.size()) {
    size_t best = std::string::npos;
    const std::string* bestCode = nullptr;
    for (const auto& c : codes) {
      if (c.empty()) continue;
      const size_t at = text.find(c, from);
      if (at < best) {
        best = at;
        bestCode = &c;
        if (at == from) break;
      }
    }
    if (!bestCode) {
      parts.push_back(text.substr(from));
      break;
    }
    if (best > from) parts.push_back(text.substr(from, best - from));
    parts.push_back(*bestCode);
    from = best + bestCode->size();
  }
  return parts;
}

Layout layout(const std::string& text, const std::vector<std::string>& codes, const ui::Font& font) {
  Layout out;
  double top = 0, maxWidth = 0;
  size_t lineStart = 0;
  while (!text.empty() && lineStart <= text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string line = text.substr(lineStart, lineEnd - lineStart);
    double x = 0, rowTop = top, lineWidth = 0;
    bool wrapped = false;
    auto breakIfFull = [&] {
      if (x < kWrapX) return;
      rowTop += kRowHeight;
      x = 0;
      wrapped = true;
    };
    for (const auto& part : getImageRange(line, codes)) {
      if (part.empty()) continue;
      const int code = codeIndex(part, codes);
      if (code >= 0) {
        breakIfFull();
        out.pieces.push_back({code, part, ui::Rect(x, rowTop, kCodeSide, kCodeSide)});
        x += kCodeSide;
        lineWidth = wrapped ? kWrapX : x;
        continue;
      }
      for (size_t i = 0; i < part.size();) {
        const size_t n = std::min(utf8Length(static_cast<unsigned char>(part[i])), part.size() - i);
        const std::string ch = part.substr(i, n);
        i += n;
        const ui::Size s = ui::measureText(ch, font, kWrapX);
        breakIfFull();
        out.pieces.push_back({-1, ch, ui::Rect(x, rowTop, s.width, s.height)});
        x += s.width;
        lineWidth = wrapped ? kWrapX : x;
      }
    }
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
