/*
 * Finds the call pages' pictures and fits a call's texts into the top band. A lookup that fails
 * still yields a drawable picture, one point square, and the tool button's layout reads that size
 * as nothing to stack. The band's labels get their shrinking and wrapping modes in one function;
 * another measures the state text and moves the rows under it, working from the caller's original
 * positions.
 */
#include "iPad/UI/calls/CallPageArt.h"

#include <algorithm>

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
    // A file that is named but does not load falls through to the default picture.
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
  for (Label* l : {&name, &state}) l->setAutoresizingMask(l->autoresizingMask() | autoresizing::FlexibleWidth);
  name.setAdjustsFontSizeToFitWidth(true);
  name.setMinimumScaleFactor(0.5);
  name.setLineBreakMode(LineBreakMode::TruncateMiddle);
  state.setNumberOfLines(0);
  state.setLineBreakMode(LineBreakMode::WordWrap);
}

double layoutStatusColumn(platform::ui::Label& state, const std::vector<RowBelow>& rows, const StatusColumn& c) {
  using namespace platform::ui;
  // Space kept under the lowest row of the band.
  constexpr double kMargin = 4;
  double stateBottom = c.top + c.height;
  double below = 0;  // from the state's row down to the lowest row shown
  // Hidden rows claim no room, though they are still moved below. With top 40 and height 20, a row
  // at y 64 that is 20 high gives below 24; a maxBand of 160 then leaves 160 - 40 - 24 - 4 = 92
  // for the text.
  for (const RowBelow& r : rows)
    if (r.view && !r.view->isHidden()) below = std::max(below, r.y + r.view->frame().height() - stateBottom);
  double room = c.maxBand - c.top - below - kMargin;
  Rect f = state.frame();
  Font font = state.font();
  font.size = c.points;
  double height = measureText(state.text(), font, f.width()).height;
  // Text still too high at the smallest size keeps its full measured height; only the returned
  // band is capped.
  while (height > room && font.size > c.smallest) {
    font.size = std::max(c.smallest, font.size - 1);
    height = measureText(state.text(), font, f.width()).height;
  }
  state.setFont(font);
  height = std::max(height, c.height);
  state.setFrame(Rect(f.x(), c.top, f.width(), height));
  double grew = height - c.height;
  for (const RowBelow& r : rows) {
    if (!r.view) continue;
    Rect rf = r.view->frame();
    // Counted from r.y, not from the present frame, so that repeated layouts do not push the rows
    // further each time.
    r.view->setFrame(Rect(rf.x(), r.y + grew, rf.width(), rf.height()));
  }
  // The band keeps the interface's height while the state keeps its row.
  return grew > 0 ? std::clamp(stateBottom + grew + below + kMargin, c.band, c.maxBand) : c.band;
}

}  // namespace callpage
