// Small pages the interface files may name: an empty information page, a
// page playing the camp-fire frame animation with a Back button, and a
// toolbar with a see-through background. No code of the application
// creates them.
//
// Threads: main thread only. Ownership: whoever presents a page keeps it;
// the animation page's picture and button live in its view.
#pragma once

#include <memory>

#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

class InfoViewController : public platform::ui::ViewController {
 public:
  using ViewController::ViewController;
  const char* className() const override { return "InfoViewController"; }
};

class animationImages : public platform::ui::ViewController {
 public:
  static constexpr int kFrames = 17;
  static constexpr double kCycleSeconds = 1.75;

  using ViewController::ViewController;
  const char* className() const override { return "animationImages"; }
  // The picture animating "campFire01.gif" ... "campFire17.gif" over the
  // page, and the "Back" button at (0, 0, 60, 40).
  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(platform::ui::Orientation) override { return true; }
  // Dismisses the modally presented page, animated.
  void Back();

  std::shared_ptr<platform::ui::ImageView> picture;
  std::shared_ptr<platform::ui::Button> backButton;
};

class TransparentToolbar : public platform::ui::Toolbar {
 public:
  explicit TransparentToolbar(platform::ui::Rect frame = {});
  const char* className() const override { return "TransparentToolbar"; }
  // Clear background, not opaque, translucent.
  void applyTranslucentBackground();
  void draw(platform::ui::GraphicsContext& g, const platform::ui::Rect& bounds) const override;
};
