/*
 * Builds the dial pad as four rows of four keys with a full-width call key below, sized to fill
 * the given area. One font is chosen for all the function keys, then each table entry becomes a
 * button whose touches run copies of the caller's handlers. Handlers tell keys apart by tag, but
 * delete and chat share tag 13, so the pad also returns the delete button itself.
 */
#include "iPad/UI/calls/DialKeys.h"

#include <string>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

namespace dialkeys {

using namespace platform::ui;

namespace {

struct Key {
  std::string title;
  int tag;
  Color color;
};

const Color kDigit = Color::rgb255(72, 76, 84);
const Color kGreen = Color::rgb255(52, 168, 83);
const Color kBlue = Color::rgb255(36, 112, 216);
const Color kGrey = Color::rgb255(128, 132, 140);

// The function keys beside the digits share one size, the largest up to 16
// points at which every one of their titles fits its key, so "Messages"
// reads like "Chat" above it.
Font functionKeyFont(const std::vector<std::vector<Key>>& rows, double keyWidth) {
  // Eight points of the key's width stay out of the title's reach: on a pad 300 wide a key is 69
  // wide and a title may take 61.
  const double room = keyWidth - 8;
  for (double size = 16; size > 9; --size) {
    Font font = Font::boldSystem(size);
    bool fits = true;
    for (const auto& row : rows)
      for (const auto& key : row)
        if (key.tag > kHash && measureText(key.title, font).width > room) fits = false;
    if (fits) return font;
  }
  // Sizes 16 down to 10 are measured; 9 is the floor and is returned unmeasured, so on a very
  // narrow key a title can still exceed its room.
  return Font::boldSystem(9);
}

std::shared_ptr<Button> makeKey(const Key& key, Rect frame, const Font& functionFont) {
  auto b = Button::withType(Button::Type::Custom);
  b->setFrame(frame);
  b->setTag(key.tag);
  b->setTitle(key.title);
  b->setTitleColor(Color::whiteColor());
  b->setBackgroundImage(Image::solid(frame.size, key.color));
  b->setBackgroundImage(Image::solid(frame.size, Color::rgb255(30, 30, 30)), ControlState::Highlighted);
  b->titleLabel()->setFont(key.tag <= kHash ? Font::boldSystem(28) : functionFont);
  b->setAccessibilityLabel(key.title);
  return b;
}

}  // namespace

KeyPad build(Size size, const void* owner, Handlers handlers) {
  KeyPad pad;
  pad.view = std::make_shared<View>(Rect(0, 0, size.width, size.height));
  pad.view->setBackgroundColor(Color::clear());
  const std::vector<std::vector<Key>> rows = {
      {{"1", 1, kDigit}, {"2", 2, kDigit}, {"3", 3, kDigit}, {"Delete", kDelete, kGrey}},
      {{"4", 4, kDigit}, {"5", 5, kDigit}, {"6", 6, kDigit}, {"Chat", kChat, kBlue}},
      {{"7", 7, kDigit}, {"8", 8, kDigit}, {"9", 9, kDigit}, {"Messages", kMessages, kBlue}},
      {{"*", kStar, kDigit}, {"0", 0, kDigit}, {"#", kHash, kDigit}, {"Video", kVideoCall, kGreen}},
  };
  const double gap = 8;
  const int rowCount = int(rows.size()) + 1;  // and the call key
  // Four columns have three gaps and five rows have four: 300 by 360 gives keys (300 - 24) / 4 =
  // 69 wide and (360 - 32) / 5 = 65.6 high.
  double w = (size.width - 3 * gap) / 4, h = (size.height - (rowCount - 1) * gap) / rowCount;
  const Font functionFont = functionKeyFont(rows, w);
  // A touch that ends outside the key or is cancelled also counts as a release, so whatever a
  // touch down started gets its matching up call.
  unsigned release = ControlEvent::TouchUpInside | ControlEvent::TouchUpOutside | ControlEvent::TouchCancel;
  auto wire = [&](const std::shared_ptr<Button>& b, bool isDelete) {
    if (isDelete) {
      b->addTarget(ControlEvent::TouchDown, [f = handlers.deleteDown](Control& c) { f(static_cast<Button&>(c)); },
                   owner);
    } else {
      b->addTarget(ControlEvent::TouchDown, [f = handlers.down](Control& c) { f(static_cast<Button&>(c)); }, owner);
    }
    b->addTarget(release, [f = handlers.up](Control& c) { f(static_cast<Button&>(c)); }, owner);
    pad.view->addSubview(b);
  };
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const Key& key = rows[r][c];
      auto b = makeKey(key, Rect(c * (w + gap), r * (h + gap), w, h), functionFont);
      // The title decides because kDelete and kChat are both 13; testing the tag would give the
      // chat key the delete handler as well.
      bool isDelete = key.title == "Delete";
      if (isDelete) pad.deleteKey = b;
      wire(b, isDelete);
    }
  // The call key spans the pad: its title keeps the full size.
  wire(makeKey({"Call", kVoiceCall, kGreen}, Rect(0, rows.size() * (h + gap), size.width, h), Font::boldSystem(16)),
       false);
  return pad;
}

}  // namespace dialkeys
