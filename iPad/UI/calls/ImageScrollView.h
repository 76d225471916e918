// A scroll view that pinch-zooms and pans one content view: the video call
// page puts the remote picture in it, so the far end can be enlarged up to
// five times, and keeps the zoom and the visible centre across rotations.
//
// Owner's calling order: initWithView once when its view is loaded; Reset
// and then setMaxMinZoomScalesForCurrentBounds when it sets up its views;
// on each rotation, after the new content size is set:
// p = pointToCenterAfterRotation, s = scaleToRestoreAfterRotation,
// setMaxMinZoomScalesForCurrentBounds, restoreCenterPoint(p, s),
// centerImageView; Reset when it disappears.
//
// Threads: main thread only (layout and gestures).
// Ownership: made by the owner's interface (or with a frame); it keeps its
// content view alive while it holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/ui/ScrollView.h"

class ImageScrollView : public platform::ui::ScrollView, private platform::ui::ScrollViewDelegate {
 public:
  // Hides both indicators, bounces at the zoom limits, decelerates fast and
  // is its own delegate.
  explicit ImageScrollView(platform::ui::Rect frame = {});
  ~ImageScrollView() override;
  const char* className() const override { return "ImageScrollView"; }

  // Same as the constructor's settings, on an instance an interface already
  // built: `view` becomes the content and stays where the owner put it.
  void initWithView(std::shared_ptr<platform::ui::View> view);
  platform::ui::View* imageView() const { return imageView_.get(); }
  // A number the owner may attach; not used here.
  uint32_t index() const { return index_.load(); }
  void setIndex(uint32_t i) { index_.store(i); }

  // Zoom 1.0 at offset (0, 0); the rectangle is not used.
  void Reset(const platform::ui::Rect& rect);
  // Maximum 5.0; minimum the scale at which the whole content fits, never
  // above 1 / the screen's scale.
  void setMaxMinZoomScalesForCurrentBounds();
  // The content point under the centre of the bounds.
  platform::ui::Point pointToCenterAfterRotation() const;
  // The zoom, or 0 ("the minimum") when the view sits at its minimum zoom.
  double scaleToRestoreAfterRotation() const;
  // Zoom `scale` within the limits, with `center` (content coordinates)
  // brought as near the middle as the offsets allow.
  void restoreCenterPoint(platform::ui::Point center, double scale);
  // Offsets as this view understands them: content minus bounds, and zero.
  // (They hide the scroll view's inset-aware maximum on purpose.)
  platform::ui::Point maximumContentOffset() const;
  platform::ui::Point minimumContentOffset() const { return {}; }
  // Centres the content's frame in the bounds on both axes.
  void centerImageView();

  void layoutSubviews() override;

  // The minimum zoom for a content of `content` (unscaled) in `bounds` on
  // a screen of `screenScale` pixels per point.
  static double minimumZoomFor(platform::ui::Size bounds, platform::ui::Size content, double screenScale);
  static constexpr double kMaximumZoom = 5.0;

 private:
  void applySettings();
  platform::ui::View* viewForZooming(platform::ui::ScrollView&) override { return imageView_.get(); }

  std::shared_ptr<platform::ui::View> imageView_;
  std::atomic<uint32_t> index_{0};
};
