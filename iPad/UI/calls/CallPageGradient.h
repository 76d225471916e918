// The gradient backgrounds of the call pages: a view that paints a vertical
// gradient (first colour at the top), optionally with a rounded grey
// border, kept as the lowest subview of the view it decorates, as the
// platform's gradient layer would be.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "platform/ui/View.h"

class CallPageGradient : public platform::ui::View {
 public:
  CallPageGradient(platform::ui::Rect frame, std::vector<platform::ui::Color> colors);
  const char* className() const override { return "GradientLayer"; }
  const std::vector<platform::ui::Color>& colors() const { return colors_; }
  void draw(platform::ui::GraphicsContext& g, const platform::ui::Rect& bounds) const override;

  // Removes the first gradient of `view`; with colours, puts a new one of
  // the view's size below everything else and clears the view's
  // background. `border`: corner radius 8, border 2 in the standard grey.
  static void apply(const std::vector<platform::ui::Color>& colors, platform::ui::View* view, bool border);
  // The first gradient of `view`, else null.
  static CallPageGradient* of(platform::ui::View* view);

  // The page's greys: (g, g, g) at alpha 0.7.
  static platform::ui::Color grey(double g) { return platform::ui::Color::white(g, 0.7); }

 private:
  std::vector<platform::ui::Color> colors_;
};
