/*
 * Takes video pictures from any thread, keeps the last accepted one as BGRA, and paints it on
 * screen or writes it to a PNG file. The picture inputs end in showLocked, which replaces the
 * stored picture under the mutex; requestRedraw then runs after the lock is released. Painting and
 * PNG writing work on a copy from currentPicture, so they hold no lock while they run. Once a
 * failure has switched rendering off, nothing here switches it on again.
 */
#include "platform/video/VideoView.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Graphics.h"
#include "platform/LogRateLimit.h"

namespace platform::video {

VideoView::VideoView(platform::ui::Rect frame)
    : platform::ui::View(frame), hasArea_(frame.size.width > 0 && frame.size.height > 0) {}

// The caller must hold mutex_. Only the change from on to off is logged, so the first reason is
// the one reported. The result is false in every case, so callers can return it directly.
bool VideoView::disableLocked(const std::string& why) {
  if (renderingEnabled_) log::linef("VideoView: rendering disabled: %s", why.c_str());
  renderingEnabled_ = false;
  return false;
}

bool VideoView::initialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag is cleared as it is used, so one request causes one failure, here or in showLocked,
  // whichever runs first.
  if (failNext_) {
    failNext_ = false;
    return disableLocked("the drawing context could not be made");
  }
  // hasArea_ is fixed by the constructor's frame, so resizing the view later does not change this
  // answer.
  if (!hasArea_) return disableLocked("the view has no area");
  contextReady_ = true;
  // After an earlier failure this still returns false, even though the context has just been
  // marked ready.
  return renderingEnabled_;
}

bool VideoView::renderingEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return renderingEnabled_;
}

void VideoView::failNextRenderForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  failNext_ = true;
}

// The caller must hold mutex_. The pixels arrive by value and are moved in, so no picture is
// copied under the lock, and frames_ counts accepted pictures only.
bool VideoView::showLocked(std::vector<uint8_t> bgra, int width, int height, ImageOrientation orientation) {
  if (!renderingEnabled_) return false;
  if (failNext_) {
    failNext_ = false;
    return disableLocked("a picture could not be drawn");
  }
  picture_ = Picture{std::move(bgra), width, height, orientation};
  ++frames_;
  return true;
}

void VideoView::requestRedraw() {
  // exchange returns the old value: true means a redraw is already waiting, and it will paint
  // whatever picture is current by then.
  if (redrawQueued_.exchange(true)) return;
  std::weak_ptr<platform::ui::View> weak = weak_from_this();
  if (weak.expired()) {
    redrawQueued_ = false;  // not owned by a shared pointer: on no screen
    return;
  }
  // The task holds a weak pointer, so a queued redraw neither keeps the view alive nor touches it
  // after its end.
  platform::dispatch::mainAsync([weak] {
    auto self = std::static_pointer_cast<VideoView>(weak.lock());
    if (!self) return;
    // Cleared before the view is marked, so a picture that arrives from here on queues a redraw of
    // its own.
    self->redrawQueued_ = false;
    self->setNeedsDisplay();
  });
}

bool VideoView::setImage(const uint8_t* bgra, int width, int height, size_t bytesPerRow, ImageOrientation orientation) {
  if (!bgra || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      bytesPerRow < static_cast<size_t>(width) * 4)
    return false;
  // Rows are packed while copying, since the rest of the class expects width x 4 bytes per row.
  // With width 100 and bytesPerRow 448, row 2 is read at 896 and stored at 800.
  std::vector<uint8_t> copy(static_cast<size_t>(width) * height * 4);
  for (int r = 0; r < height; ++r)
    std::memcpy(copy.data() + static_cast<size_t>(r) * width * 4, bgra + r * bytesPerRow,
                static_cast<size_t>(width) * 4);
  bool shown;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shown = showLocked(std::move(copy), width, height, orientation);
  }
  if (shown) requestRedraw();
  return shown;
}

bool VideoView::setPixelBuffer(const PixelBuffer& buffer, ImageOrientation orientation) {
  // The conversion runs before the lock is taken; an empty result counts as a refused picture.
  std::vector<uint8_t> bgra = toBgra(buffer);
  if (bgra.empty()) return false;
  bool shown;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shown = showLocked(std::move(bgra), buffer.width(), buffer.height(), orientation);
  }
  if (shown) requestRedraw();
  return shown;
}

bool VideoView::renderNv12(const uint8_t* data, size_t size, int width, int height) {
  {
    // This lock must end before setPixelBuffer, which locks the same non-recursive mutex.
    // showLocked checks again whether rendering is on, as that may change in between.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!renderingEnabled_) return false;
    if (!contextReady_) return disableLocked("no drawing context");
  }
  auto buffer = PixelBuffer::create(PixelFormat::NV12, width, height);
  if (!data || !buffer || size < buffer->packedSize()) {
    LOG_RATE_LIMITED(log::linef("VideoView: NV12 picture of %dx%d refused (%zu bytes)", width, height, size));
    return false;
  }
  // One copy fills both planes, which relies on the Cb/Cr plane following the luma plane directly
  // in the buffer. Bytes of data beyond packedSize are ignored.
  std::memcpy(buffer->baseAddressOfPlane(0), data, buffer->packedSize());
  return setPixelBuffer(*buffer);
}

void VideoView::setOrientation(ImageOrientation orientation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!picture_) return;
    picture_->orientation = orientation;
  }
  requestRedraw();
}

void VideoView::clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    picture_.reset();
  }
  requestRedraw();
}

// Returns a full copy of the pixels, so the caller may keep using it while another thread replaces
// the picture.
std::optional<VideoView::Picture> VideoView::currentPicture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return picture_;
}

uint64_t VideoView::frameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

void VideoView::draw(platform::ui::GraphicsContext& g, const platform::ui::Rect& bounds) const {
  auto picture = currentPicture();
  if (!picture || bounds.size.width <= 0 || bounds.size.height <= 0) return;
  // BGRA with opaque alpha is cairo's ARGB32 in memory.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, picture->width);
  // Cairo reads the pixels in place, so its row length must equal the packed one.
  if (stride != picture->width * 4) return;
  // The surface borrows the pixels of the local copy, which must therefore outlive it.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(picture->bgra.data(), CAIRO_FORMAT_ARGB32,
                                                                 picture->width, picture->height, stride);
  cairo_t* cr = g.cairo();
  const bool swap = picture->orientation == ImageOrientation::Left || picture->orientation == ImageOrientation::Right;
  const double shownW = swap ? picture->height : picture->width, shownH = swap ? picture->width : picture->height;
  // The larger ratio covers the whole bounds. A 640x480 picture in 320x320 gets max(0.5, 0.667),
  // is drawn about 427x320, and the clip cuts off its sides.
  const double scale = std::max(bounds.size.width / shownW, bounds.size.height / shownH);  // aspect fill
  cairo_save(cr);
  cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
  cairo_clip(cr);
  // The origin moves to the centre of the bounds so that scaling and turning happen around it; the
  // picture is then placed with its own centre there.
  cairo_translate(cr, bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2);
  cairo_scale(cr, scale, scale);
  switch (picture->orientation) {
    case ImageOrientation::Up:
      break;
    case ImageOrientation::Down:
      cairo_rotate(cr, M_PI);
      break;
    // Cairo's y axis points down, so a positive angle turns clockwise.
    case ImageOrientation::Right:
      cairo_rotate(cr, M_PI / 2);
      break;
    case ImageOrientation::Left:
      cairo_rotate(cr, -M_PI / 2);
      break;
  }
  cairo_set_source_surface(cr, surface, -picture->width / 2.0, -picture->height / 2.0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

namespace {

bool setError(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool VideoView::writePng(const std::filesystem::path& path, std::string* error) const {
  auto picture = currentPicture();
  if (!picture) return setError(error, "no picture");
  // Turn the picture the way it is shown: Down 180, Left 90 anticlockwise,
  // Right 90 clockwise.
  const int w = picture->width, h = picture->height;
  const bool swap = picture->orientation == ImageOrientation::Left || picture->orientation == ImageOrientation::Right;
  const int ow = swap ? h : w, oh = swap ? w : h;
  std::vector<uint8_t> rgba(static_cast<size_t>(ow) * oh * 4);
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      // For each output pixel (x, y), finds the source pixel (sx, sy) it shows. With a 4x2 source
      // turned Right, the output is 2x4 and its top left pixel comes from (0, 1), the source's
      // bottom left.
      int sx = x, sy = y;
      switch (picture->orientation) {
        case ImageOrientation::Up:
          break;
        case ImageOrientation::Down:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case ImageOrientation::Right:
          sx = y, sy = h - 1 - x;
          break;
        case ImageOrientation::Left:
          sx = w - 1 - y, sy = x;
          break;
      }
      const uint8_t* s = picture->bgra.data() + (static_cast<size_t>(sy) * w + sx) * 4;
      uint8_t* d = rgba.data() + (static_cast<size_t>(y) * ow + x) * 4;
      // Swaps blue and red, as the PNG is written from RGBA.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(ow);
  image.height = static_cast<png_uint_32>(oh);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
    // The message lives inside image, so it is copied before the image is freed.
    std::string why = image.message;
    png_image_free(&image);
    return setError(error, "PNG write failed for " + path.string() + ": " + why);
  }
  return true;
}

bool readPng(const std::filesystem::path& path, std::vector<uint8_t>& rgba, int& width, int& height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set between the two read calls: the header is known by then, and both the buffer size and the
  // conversion of the pixels follow this format.
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return true;
}

}  // namespace platform::video
