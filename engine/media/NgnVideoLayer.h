// Where the media bridge draws video inside a view of the call screens: the
// view itself when it is a VideoView, else a VideoView "layer" added over
// the view's bounds (the camera preview layer or the picture of an image
// view). Main thread only, like every view operation.
#pragma once

#include <memory>

#include "platform/ui/View.h"
#include "platform/video/VideoView.h"

namespace ngn_video {

// Tag of the video layers we add.
inline constexpr int kVideoLayerTag = 0x56494445;

// The first video layer of `view` (or the view itself), else null.
std::shared_ptr<platform::video::VideoView> videoLayerOf(platform::ui::View& view);
// Removes the first video layer we added to `view` (a VideoView view keeps
// its own picture).
void removeVideoLayer(platform::ui::View& view);
// The view itself when it is a VideoView; else replaces the first video
// layer of `view` by a new one covering its bounds.
std::shared_ptr<platform::video::VideoView> addVideoLayer(platform::ui::View& view);

}  // namespace ngn_video
