// Where the audio call page puts the buttons of its bottom band: hang-up
// alone and centred, hang-up beside accept while an incoming call rings,
// hang-up beside hide-numpad while the numpad is open; and the call clock's
// text. Pure geometry, so the page and its tests share one source.
//
// Threads: any (value types only).
#pragma once

#include <string>

#include "platform/ui/Geometry.h"

namespace audiocall {

struct BottomButtons {
  platform::ui::Rect hangup, accept, hideNumpad;
};

// The band laid out anew (`resetViews`): by which of accept and hide-numpad
// are hidden. Sizes not named keep the frames given, except that a lone
// hang-up button sized for a wider band (a call turned from landscape to
// portrait) is narrowed to the band less `padding` on each side.
BottomButtons resetBottomButtons(double bandWidth, bool acceptHidden, bool hideNumpadHidden, BottomButtons frames,
                                 double padding);
// The numpad opened: hang-up and hide-numpad share the band, `padding`
// being the hang-up button's left edge from the interface file.
BottomButtons numpadOpened(double bandWidth, double padding, BottomButtons frames);
// The numpad closed during a call: hang-up spans the band again.
BottomButtons numpadClosed(double bandWidth, double padding, BottomButtons frames);

// The height of the centre container (and of the option and numpad panels
// in it), its top at `centreTop` and the bottom band's at `bandTop`: the
// interface's `panelHeight` on a wide screen; on a tall one the panels use
// the height down to `gap` above the band (never less than the interface's).
double centrePanelHeight(platform::ui::Size screen, double centreTop, double bandTop, double panelHeight,
                         double gap);

// "mm:ss" with the minutes not wrapped at 60 (3725 s is "62:05").
std::string clockText(int seconds);

// The numpad's digits as the page shows them: all of them, or the latest
// kShownDigits behind an ellipsis.
inline constexpr size_t kShownDigits = 20;
std::string digitsShown(const std::string& digits);

}  // namespace audiocall
