/*
 * Finds, adds and removes the one tagged video view that serves as a drawing surface inside
 * another view. A VideoView passed in serves as its own surface and gets no layer.
 */
#include "engine/media/NgnVideoLayer.h"

namespace ngn_video {

using platform::video::VideoView;

std::shared_ptr<VideoView> videoLayerOf(platform::ui::View& view) {
  if (auto self = std::dynamic_pointer_cast<VideoView>(view.shared_from_this())) return self;
  for (const auto& sub : view.subviews())
    if (sub->tag() == kVideoLayerTag)
      if (auto layer = std::dynamic_pointer_cast<VideoView>(sub)) return layer;
  return nullptr;
}

void removeVideoLayer(platform::ui::View& view) {
  for (const auto& sub : view.subviews()) {
    // Both tests must hold, so a subview that merely shares the tag stays.
    if (sub->tag() == kVideoLayerTag && std::dynamic_pointer_cast<VideoView>(sub)) {
      sub->removeFromSuperview();
      return;
    }
  }
}

std::shared_ptr<VideoView> addVideoLayer(platform::ui::View& view) {
  if (auto self = std::dynamic_pointer_cast<VideoView>(view.shared_from_this())) return self;
  // Keeps repeated calls from stacking layers.
  removeVideoLayer(view);
  auto layer = std::make_shared<VideoView>(view.bounds());
  layer->setTag(kVideoLayerTag);
  view.addSubview(layer);
  return layer;
}

}  // namespace ngn_video
