// A progress overlay that fills a pie over its area as progress goes from 0
// to 1 (the transfer overlay of a chat picture); a tap runs `onTap`. The
// start animation is a brief grow-in from the centre, recorded in the
// animation log like any other.
// Main thread only.
#pragma once

#include <functional>

#include "platform/ui/View.h"

namespace platform::ui {

class PieProgressView : public View {
 public:
  explicit PieProgressView(Rect frame = {});
  const char* className() const override { return "PieProgressView"; }
  std::string describe() const override;

  double progress() const { return progress_; }
  // Clamped to 0..1.
  void setProgress(double p);
  void setPieColor(Color c) { pie_ = c; }
  void setTrackColor(Color c) { track_ = c; }
  // The short grow-in shown when a transfer starts.
  void startAnimation();
  int startAnimations() const { return startAnimations_; }

  std::function<void(PieProgressView&)> onTap;
  // A tap anywhere on the overlay.
  void userTap();
  void touchesBegan(const Touch&) override {}
  void touchesEnded(const Touch&) override { userTap(); }
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  double progress_ = 0;
  int startAnimations_ = 0;
  Color pie_ = Color::white(1, 0.85);
  Color track_ = Color::white(0, 0.45);
};

}  // namespace platform::ui
