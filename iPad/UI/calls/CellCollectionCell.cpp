#include "iPad/UI/calls/CellCollectionCell.h"

using platform::ui::Color;
using platform::ui::Rect;

CellCollectionCell::CellCollectionCell(Rect frame) : CollectionViewCell(frame) {
  image = std::make_shared<platform::ui::ImageView>();
  scrollLabel = std::make_shared<platform::ui::ScrollingLabel>();
  statusLine = std::make_shared<platform::ui::Button>();
  initUI(frame);
}

void CellCollectionCell::initUI(Rect frame) {
  double w = frame.size.width, h = frame.size.height;
  image->setImage(avarta);
  image->setFrame({0, 0, w, h});
  setBackgroundView(image);
  scrollLabel->setFrame({0, h - 40, w, 40});
  scrollLabel->setText(name);
  scrollLabel->setAlpha(0.6);
  scrollLabel->setShadowColor(Color::black());
  scrollLabel->setShadowOffset({3, 2});
  scrollLabel->setTextColor(Color::whiteColor());
  scrollLabel->setBackgroundColor(Color::clear());
  if (!scrollLabel->superview()) contentView()->addSubview(scrollLabel);
  statusLine->setFrame({0, h - 10, w, 10});
  if (!statusLine->superview()) contentView()->addSubview(statusLine);
  setFrame(frame);
}

CellPTT::CellPTT(Rect frame) : CellCollectionCell(frame) {
  AvataView = std::make_shared<platform::ui::ImageView>(Rect{20, 4, 60, 60});
  lblname = std::make_shared<platform::ui::ScrollingLabel>(Rect{4, 70, 92, 24});
  lblname->setTextColor(Color::whiteColor());
  lblname->setTextAlignment(platform::ui::TextAlignment::Center);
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
