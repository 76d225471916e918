/*
 * Builds the animation page's picture and button in code once its view loads, and gives the
 * toolbar its see-through look on construction.
 */
#include "iPad/UI/app/about/SmallPages.h"

#include <cstdio>

#include "platform/ui/Image.h"

using namespace platform::ui;

void animationImages::viewDidLoad() {
  ViewController::viewDidLoad();
  std::vector<ImagePtr> frames;
  for (int i = 1; i <= kFrames; ++i) {
    // Two padded digits: 1 gives "campFire01.gif", which with its terminator takes 15 of the 32
    // bytes.
    char name[32];
    std::snprintf(name, sizeof name, "campFire%02d.gif", i);
    // A frame missing from the resources is left out of the cycle.
    if (auto image = Image::named(name)) frames.push_back(image);
  }
  picture = make<ImageView>(view()->frame());
  picture->setAnimationImages(std::move(frames));
  // The time is for the whole cycle: with all 17 frames, each shows for about 0.1 s.
  picture->setAnimationDuration(kCycleSeconds);
  picture->startAnimating();
  view()->addSubview(picture);
  backButton = Button::withType(Button::Type::System);
  backButton->setFrame(Rect(0, 0, 60, 40));
  backButton->setTitle("Back");
  backButton->addTarget(
      ControlEvent::TouchUpInside, [this](Control&) { Back(); }, this);
  // Added after the picture, which fills the page, so the button lies on top of it.
  view()->addSubview(backButton);
}

void animationImages::Back() { dismissViewController(true); }

TransparentToolbar::TransparentToolbar(Rect frame) : Toolbar(frame) { applyTranslucentBackground(); }

void TransparentToolbar::applyTranslucentBackground() {
  setBackgroundColor(Color::clear());
  setOpaque(false);
  setTranslucent(true);
}

void TransparentToolbar::draw(GraphicsContext&, const Rect&) const {
  // No bar behind the items: what lies under the toolbar shows through.
}
