// The pictures a bubble is drawn with: the stretchable bubble backgrounds
// (flat from platform 7 on), the waiting picture of a missing media file and
// the location placeholder.
//
// Threads: any (pictures are immutable).
#pragma once

#include "platform/ui/Image.h"

namespace chat {

// "baloon_in"/"baloon_out" below platform 7, "..._Flat" from 7 on; left cap
// 21, top cap 14.
platform::ui::ImagePtr bubbleBackground(bool left, int platformMajor);
// "download_waiting.png".
platform::ui::ImagePtr waitingImage();
// "map_icon.png" drawn into 120 x 120.
platform::ui::ImagePtr mapPlaceholder();

}  // namespace chat
