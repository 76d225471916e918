#include "iPad/UI/calls/CallPageArt.h"

#include "engine/services/impl/NgnContact.h"

using namespace platform::ui;

namespace callpage {

ImagePtr image(const std::string& name) {
  if (auto found = Image::named(name)) return found;
  return Image::solid(Size{1, 1}, Color::clear(), name);
}

ImagePtr avatarOf(const std::shared_ptr<NgnContact>& contact) {
  if (contact) {
    std::string file = contact->getLocalAvatarFile();
    if (!file.empty())
      if (auto avatar = Image::fromFile(file)) return avatar;
  }
  return image("noavatar_icon_48.png");
}

void ToolButton::setEnabled(bool e) {
  Button::setEnabled(e);
  imageView()->setAlpha(e ? 1.0 : 0.4);
}

void ToolButton::layoutSubviews() {
  Button::layoutSubviews();
  auto picture = imageView()->image();
  std::string title = titleLabel()->text();
  if (!picture || picture->size().width <= 1 || title.empty()) return;  // nothing to stack
  Size img = picture->size();
  Size text = measureText(title, titleLabel()->font());
  const double gap = 2;
  Rect b = bounds();
  double top = b.midY() - (img.height + gap + text.height) / 2;
  imageView()->setFrame(Rect(b.midX() - img.width / 2, top, img.width, img.height));
  titleLabel()->setTextAlignment(TextAlignment::Center);
  titleLabel()->setFrame(Rect(b.x(), top + img.height + gap, b.width(), text.height));
}

void fitToTopBand(platform::ui::Label& name, platform::ui::Label& state) {
  using namespace platform::ui;
  for (Label* l : {&name, &state}) {
    l->setAutoresizingMask(l->autoresizingMask() | autoresizing::FlexibleWidth);
    l->setAdjustsFontSizeToFitWidth(true);
  }
  name.setMinimumScaleFactor(0.5);
  name.setLineBreakMode(LineBreakMode::TruncateMiddle);
  state.setMinimumScaleFactor(0.75);
}

}  // namespace callpage
