#include "iPad/UI/app/shared/CellCollectionCell.h"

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

const Color CustombackgroundCollectionCell::kFrameColor{0.114, 0.114, 1.0, 1.0};

CustombackgroundCollectionCell::CustombackgroundCollectionCell(Rect frame) : View(frame) {
  setBackgroundColor(Color::clear());
  setUserInteractionEnabled(false);
}

void CustombackgroundCollectionCell::draw(platform::ui::GraphicsContext& g, const Rect& bounds) const {
  // The line inside the drawn area, so none of it is cut off.
  Rect r = bounds.insetBy(kLineWidth / 2, kLineWidth / 2);
  g.fillRoundedRect(r, kCornerRadius, Color::clear());
  g.strokeRoundedRect(r, kCornerRadius, kFrameColor, kLineWidth);
}

CellPTT::CellPTT(Rect frame) : CellCollectionCell(frame) {
  AvataView = std::make_shared<platform::ui::ImageView>(Rect{20, 4, 60, 60});
  // The glow: a white ring with a soft edge behind the picture.
  glow_ = std::make_shared<platform::ui::View>(AvataView->frame().insetBy(-5, -5));
  glow_->setBackgroundColor(Color::whiteColor());
  glow_->layer().cornerRadius = glow_->frame().width() / 2;
  glow_->layer().shadowColor = Color::whiteColor();
  glow_->layer().shadowOffset = {0, 0};
  glow_->layer().shadowRadius = 8;
  glow_->layer().shadowOpacity = 1.0;
  glow_->setHidden(true);
  lblname = std::make_shared<platform::ui::ScrollingLabel>(Rect{4, 70, 92, 24});
  lblname->setTextColor(Color::whiteColor());
  lblname->setTextAlignment(platform::ui::TextAlignment::Center);
  // White on the light glow of the member who talks: a dark edge keeps it readable.
  lblname->setShadowColor(Color::black().withAlpha(0.6));
  lblname->setShadowOffset({1, 1});
  // A long name slides in and out through soft edges rather than cut ones.
  lblname->fadeLength = 8;
  contentView()->addSubview(glow_);
  contentView()->addSubview(AvataView);
  contentView()->addSubview(lblname);
  scrollLabel->setHidden(true);
  statusLine->setHidden(true);
  setSelectedBackgroundView(std::make_shared<CustombackgroundCollectionCell>(bounds()));
}

CellPTT::~CellPTT() { stopPulse(); }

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

void CellPTT::setSelected(bool selected) {
  CellCollectionCell::setSelected(selected);
  setNeedsLayout();
}

void CellPTT::startAnim() {
  layer().shadowColor = Color::whiteColor();
  layer().shadowOffset = {0, 0};
  layer().shadowOpacity = 1.0;
  if (glowing_) return;
  glowing_ = true;
  glow_->setHidden(false);
  glow_->setAlpha(1.0);
  bright_ = false;
  if (window()) pulse();
}

void CellPTT::stopAnim() {
  layer().shadowOpacity = 0;
  glowing_ = false;
  stopPulse();
  glow_->setHidden(true);
}

double CellPTT::glowOpacity() const { return glowing_ ? glow_->alpha() : 0.0; }

void CellPTT::didMoveToWindow() {
  CellCollectionCell::didMoveToWindow();
  // Off screen nothing pulses; back on screen the pulse goes on.
  if (!window())
    stopPulse();
  else if (glowing_ && !pulseTimer_)
    pulse();
}

void CellPTT::pulse() {
  // Each step fades the glow to the other end over the step's time; the
  // timer turns it round at each end, for as long as the member talks.
  auto step = [this] {
    bright_ = !bright_;
    const double to = bright_ ? 1.0 : 0.1;
    platform::ui::View::animate(kGlowSeconds, [this, to] { glow_->setAlpha(to); });
  };
  step();
  std::weak_ptr<platform::ui::View> weak = weak_from_this();
  pulseTimer_ = platform::Timer::scheduled(platform::seconds(kGlowSeconds), true, [weak, step](platform::Timer& t) {
    if (!weak.lock()) return t.invalidate();
    step();
  });
}

void CellPTT::stopPulse() {
  if (auto t = std::move(pulseTimer_)) t->invalidate();
}
