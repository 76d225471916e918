/*
 * Computes button frames, a panel height and label texts from plain values. The three button
 * functions take the frames by value, change some of them and return the set, so the caller picks
 * which results to apply.
 */
#include "iPad/UI/calls/AudioCallLayout.h"

#include <algorithm>
#include <cstdio>

using platform::ui::Rect;

namespace audiocall {

namespace {
// Two 300-point buttons 40 apart, centred: 640 points in all.
constexpr double kPairWidth = 640, kPairButton = 300, kPairGap = 40;
}  // namespace

// In a band of 1024 the pair starts at (1024 - 640) / 2 = 192 and its second button at 192 + 300 +
// 40 = 532. While accept shows, hide-numpad is given the same place, hidden or not.
BottomButtons resetBottomButtons(double bandWidth, bool acceptHidden, bool hideNumpadHidden, BottomButtons f,
                                 double padding) {
  if (acceptHidden && hideNumpadHidden) {
    f.hangup.size.width = std::min(f.hangup.width(), bandWidth - 2 * padding);
    f.hangup.origin.x = (bandWidth - f.hangup.width()) / 2;
  } else if (!acceptHidden) {
    f.hangup.origin.x = (bandWidth - kPairWidth) / 2;
    f.hangup.size.width = kPairButton;
    f.accept.origin.x = f.hangup.x() + f.hangup.width() + kPairGap;
    f.accept.size.width = kPairButton;
    f.hideNumpad.origin.x = f.accept.x();
    f.hideNumpad.size.width = kPairButton;
  } else {
    f.hangup.origin.x = (bandWidth - kPairWidth) / 2;
    f.hangup.size.width = kPairButton;
    f.hideNumpad.origin.x = f.hangup.x() + f.hangup.width() + kPairGap;
    f.hideNumpad.size.width = kPairButton;
  }
  return f;
}

// With padding 20 and a band of 768, h is 10: hang-up runs from 10 to 379 and hide-numpad from 386
// to 755.
BottomButtons numpadOpened(double bandWidth, double padding, BottomButtons f) {
  double h = padding / 2;
  f.hangup.origin.x = h;
  f.hangup.size.width = bandWidth / 2 - (h + h / 2);
  f.hideNumpad.origin.x = h + f.hangup.width() + h / 2 + 2;
  f.hideNumpad.size.width = f.hangup.width();
  return f;
}

BottomButtons numpadClosed(double bandWidth, double padding, BottomButtons f) {
  f.hangup.origin = {padding, f.hideNumpad.y()};
  f.hangup.size.width = bandWidth - 2 * padding;
  return f;
}

double centrePanelHeight(platform::ui::Size screen, double centreTop, double bandTop, double panelHeight,
                         double gap) {
  // A square screen counts as wide.
  if (screen.height <= screen.width) return panelHeight;
  return std::max(panelHeight, bandTop - gap - centreTop);
}

std::string clockText(int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
  return text;
}

std::string digitsShown(const std::string& digits) {
  // Exactly 20 digits still show whole; with 21 the ellipsis replaces the first.
  if (digits.size() <= kShownDigits) return digits;
  return "\u2026" + digits.substr(digits.size() - kShownDigits);
}

}  // namespace audiocall
