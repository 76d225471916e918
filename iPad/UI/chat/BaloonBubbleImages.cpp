#include "iPad/UI/chat/BaloonBubbleImages.h"

namespace chat {

namespace ui = platform::ui;

ui::ImagePtr bubbleBackground(bool left, int platformMajor) {
  std::string name = left ? "baloon_in" : "baloon_out";
  if (platformMajor >= 7) name += "_Flat";
  auto image = ui::Image::named(name);
  if (!image) return nullptr;
  // A stretchable picture keeps a left cap and a top cap and repeats the
  // pixel after each.
  const ui::Size s = image->size();
  return image->resizable(ui::EdgeInsets{14, 21, std::max(0.0, s.height - 15), std::max(0.0, s.width - 22)});
}

ui::ImagePtr waitingImage() { return ui::Image::named("download_waiting.png"); }

ui::ImagePtr mapPlaceholder() {
  auto icon = ui::Image::named("map_icon.png");
  return icon ? icon->scaledTo({120, 120}) : nullptr;
}

}  // namespace chat
