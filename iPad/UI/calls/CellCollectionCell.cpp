#include "iPad/UI/calls/CellCollectionCell.h"

#include <algorithm>

using platform::ui::Color;
using platform::ui::Rect;

CellCollectionCell::CellCollectionCell(Rect frame) : CollectionViewCell(frame) {
  image = std::make_shared<platform::ui::ImageView>();
  scrollLabel = std::make_shared<platform::ui::ScrollingLabel>();
  statusLine = std::make_shared<platform::ui::Button>();
  initUI(frame);
}

void CellCollectionCell::initUI(Rect frame) {
  const double w = frame.size.width;
  const double side = pictureSide(frame.size);
  image->setImage(avarta);
  image->setFrame({0, 0, w, side});
  // The picture is a plain subview: a background view would be stretched
  // over the name below it.
  if (image->superview() != contentView()) contentView()->insertSubview(image, 0);
  scrollLabel->setFrame({0, side, w, std::max(0.0, frame.size.height - side)});
  scrollLabel->setText(name);
  scrollLabel->setTextAlignment(platform::ui::TextAlignment::Center);
  scrollLabel->setTextColor(Color::whiteColor());
  scrollLabel->setBackgroundColor(Color::clear());
  if (!scrollLabel->superview()) contentView()->addSubview(scrollLabel);
  // Presence along the bottom edge of the picture.
  statusLine->setFrame({0, std::max(0.0, side - kStatusHeight), w, std::min(side, kStatusHeight)});
  if (!statusLine->superview()) contentView()->addSubview(statusLine);
  setFrame(frame);
}

double CellCollectionCell::pictureSide(platform::ui::Size cell) {
  return std::clamp(cell.height - kNameHeight, 0.0, cell.width);
}

CellPTT::CellPTT(Rect frame) : CellCollectionCell(frame) {
  AvataView = std::make_shared<platform::ui::ImageView>(Rect{20, 4, 60, 60});
  lblname = std::make_shared<platform::ui::ScrollingLabel>(Rect{4, 70, 92, 24});
  lblname->setTextColor(Color::whiteColor());
  lblname->setTextAlignment(platform::ui::TextAlignment::Center);
  // White on the light glow of the member who talks: a dark edge keeps it readable.
  lblname->setShadowColor(Color::black().withAlpha(0.6));
  lblname->setShadowOffset({1, 1});
  // A long name slides in and out through soft edges rather than cut ones.
  lblname->fadeLength = 8;
  contentView()->addSubview(AvataView);
  contentView()->addSubview(lblname);
  scrollLabel->setHidden(true);
  statusLine->setHidden(true);
}

void CellPTT::initUI(Rect) {
  lblname->setText(nameOfmem);
  auto& layer = AvataView->layer();
  layer.masksToBounds = true;
  layer.cornerRadius = 30;
  layer.borderColor = isAdmin ? Color::green() : Color::whiteColor();
  layer.borderWidth = isAdmin ? 1.5 : 1.0;
  AvataView->setImage(Avata);
  if (isTalking) {
    startAnim();
  } else {
    stopAnim();
  }
}

void CellPTT::startAnim() {
  layer().shadowColor = Color::whiteColor();
  layer().shadowOffset = {0, 0};
  layer().shadowOpacity = 1.0;
  layer().masksToBounds = true;
  // The platform draws a still frame: a lit background stands for the pulse.
  setBackgroundColor(Color::white(1, 0.35));
  glowing_ = true;
}

void CellPTT::stopAnim() {
  layer().shadowOpacity = 0;
  setBackgroundColor(Color::clear());
  glowing_ = false;
}
