/*
 * Paints a vertical blend of a list of colours in thin strips and keeps it behind another view's
 * content. Applying again takes out the gradient found among the direct subviews before the new
 * one goes in at index 0, so they do not pile up.
 */
#include "iPad/UI/calls/CallPageGradient.h"

#include <algorithm>

#include "platform/ui/Graphics.h"

using namespace platform::ui;

CallPageGradient::CallPageGradient(Rect frame, std::vector<Color> colors) : View(frame), colors_(std::move(colors)) {
  // It covers the whole view it decorates, so it must not take the touches.
  setUserInteractionEnabled(false);
}

void CallPageGradient::draw(GraphicsContext& g, const Rect& bounds) const {
  if (colors_.empty() || bounds.isEmpty()) return;
  g.save();
  if (layer().cornerRadius > 0) g.clip(bounds, layer().cornerRadius);
  // Two-point strips are finer than the steps of these dark greys.
  const double strip = 2;
  for (double y = bounds.minY(); y < bounds.maxY(); y += strip) {
    // With three colours and a height of 100, y = 75 gives at = 0.75 * 2 = 1.5: i is 1 and t is
    // 0.5, halfway between the second and third colours. A single colour gives 0 throughout, a
    // plain fill.
    double at = (y - bounds.minY()) / bounds.height() * double(colors_.size() - 1);
    size_t i = std::min(size_t(at), colors_.size() - 1);
    const Color& a = colors_[i];
    const Color& b = colors_[std::min(i + 1, colors_.size() - 1)];
    double t = at - double(i);
    Color c{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
    // The last strip is cut at the lower edge when the height is not a multiple of two.
    g.fillRect(Rect(bounds.x(), y, bounds.width(), std::min(strip, bounds.maxY() - y)), c);
  }
  g.restore();
}

CallPageGradient* CallPageGradient::of(View* view) {
  if (!view) return nullptr;
  for (const auto& sub : view->subviews())
    if (auto* gradient = dynamic_cast<CallPageGradient*>(sub.get())) return gradient;
  return nullptr;
}

void CallPageGradient::apply(const std::vector<Color>& colors, View* view, bool border) {
  if (!view) return;
  if (auto* old = of(view)) old->removeFromSuperview();
  if (colors.empty()) return;
  auto gradient = make<CallPageGradient>(Rect(0, 0, view->bounds().width(), view->bounds().height()), colors);
  // Stays the view's size when the view is resized between two layouts.
  gradient->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  if (border) {
    gradient->layer().cornerRadius = 8;
    gradient->layer().borderWidth = 2;
    gradient->layer().borderColor = Color::gray();
  }
  // The view's own background would otherwise show through colours with an alpha below 1.
  view->setBackgroundColor(Color::clear());
  view->insertSubview(gradient, 0);
}
