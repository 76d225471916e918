/*
 * Zooms and pans a single content view by acting as its own scroll delegate and naming that view
 * as the one to zoom. The zoom limits come from the bounds, the content size and the screen scale.
 * Across a rotation the centre point and scale are read under the old limits, then clamped into
 * the new ones when restored, so the reads must come before the limits are recomputed.
 */
#include "iPad/UI/calls/ImageScrollView.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {
// Zooms this close to the minimum count as the minimum (one float step).
constexpr double kMinimumZoomSlack = 1.1920929e-7;
}  // namespace

ImageScrollView::ImageScrollView(Rect frame) : ScrollView(frame) { applySettings(); }

// The delegate is this same object, so it is detached before the scroll view base is torn down.
ImageScrollView::~ImageScrollView() { setDelegate(nullptr); }

void ImageScrollView::applySettings() {
  showsHorizontalScrollIndicator = false;
  showsVerticalScrollIndicator = false;
  setBounces(true);  // zoom bounces at its limits too
  setDelegate(this);
}

void ImageScrollView::initWithView(std::shared_ptr<View> view) {
  imageView_ = std::move(view);
  applySettings();
}

void ImageScrollView::Reset(const Rect&) {
  setZoomScale(1.0);
  setContentOffset({0, 0});
}

double ImageScrollView::minimumZoomFor(Size bounds, Size content, double screenScale) {
  // Content without a size has no fitting scale; the cap alone is returned and the divisions below
  // never see a zero.
  if (content.width <= 0 || content.height <= 0) return 1.0 / std::max(screenScale, 1.0);
  double xs = bounds.width / content.width;
  double ys = bounds.height / content.height;
  // The smaller ratio lets both sides fit. At screen scale 2 the cap is 0.5: content 4096 by 3072
  // in 1024 by 768 gives 0.25, while 640 by 480 gives 1.6 and is cut to 0.5.
  double minimum = xs < ys ? xs : ys;
  // Beyond one pixel per content pixel the picture would only get blurred.
  double cap = 1.0 / (screenScale > 0 ? screenScale : 1.0);
  return minimum > cap ? cap : minimum;
}

void ImageScrollView::setMaxMinZoomScalesForCurrentBounds() {
  setMaximumZoomScale(kMaximumZoom);
  Size content = imageView_ ? imageView_->bounds().size : Size{};
  setMinimumZoomScale(minimumZoomFor(bounds().size, content, Screen::scale()));
}

Point ImageScrollView::pointToCenterAfterRotation() const {
  Point mid{bounds().midX(), bounds().midY()};
  return imageView_ ? convertPoint(mid, imageView_.get()) : mid;
}

double ImageScrollView::scaleToRestoreAfterRotation() const {
  double scale = zoomScale();
  // The 0 is a marker, not a usable zoom: restoreCenterPoint raises it to whatever the new minimum
  // is, so a fully zoomed-out picture stays so after the rotation.
  return scale <= minimumZoomScale() + kMinimumZoomSlack ? 0 : scale;
}

Point ImageScrollView::maximumContentOffset() const {
  return {contentSize().width - bounds().width(), contentSize().height - bounds().height()};
}

void ImageScrollView::restoreCenterPoint(Point center, double scale) {
  // The zoom goes first, because converting the centre and the largest offset below both depend on
  // the scaled content.
  setZoomScale(std::min(maximumZoomScale(), std::max(minimumZoomScale(), scale)));
  Point inScroll = imageView_ ? imageView_->convertPoint(center, this) : center;
  // In scroll coordinates the point includes the current offset; the
  // offset we want puts it in the middle of the bounds.
  Point wanted{static_cast<float>(inScroll.x - bounds().width() / 2.0),
               static_cast<float>(inScroll.y - bounds().height() / 2.0)};
  Point most = maximumContentOffset(), least = minimumContentOffset();
  // The lower limit is applied last and wins: content 600 wide in bounds 1024 wide has a maximum
  // of -424, and the offset becomes 0.
  Point offset{std::max(least.x, std::min(most.x, wanted.x)), std::max(least.y, std::min(most.y, wanted.y))};
  setContentOffset(offset);
}

void ImageScrollView::centerImageView() {
  if (!imageView_) return;
  Rect f = imageView_->frame();
  f.origin = {(bounds().width() - f.width()) / 2, (bounds().height() - f.height()) / 2};
  imageView_->setCenter({f.midX(), f.midY()});
}

void ImageScrollView::layoutSubviews() {
  ScrollView::layoutSubviews();
  if (!imageView_) return;
  Rect f = imageView_->frame();
  Rect own = frame();
  platform::log::linef("Offset: %f,%f, Image Frame: %f,%f,%f,%f, ContentSize:%f, %f, Frame: %f,%f,%f,%f",
                       contentOffset().x, contentOffset().y, f.x(), f.y(), f.width(), f.height(), contentSize().width,
                       contentSize().height, own.x(), own.y(), own.width(), own.height());
  if (f.width() < bounds().width() || f.height() < bounds().height()) centerImageView();
}
