// A view that shows video pictures: the stand-in for the image view and the
// OpenGL view of the platform. It keeps a copy of the last picture shown
// (as BGRA), the orientation it is shown with and how many pictures it has
// shown, and writes what it shows to a PNG file.
//
// Rendering needs a drawing context, made by initialize(). When the context
// cannot be made, or a picture cannot be drawn, rendering is switched off
// and the reason logged once; the view then ignores pictures instead of
// taking the process down.
//
// It is a view of the screen layer, so the call screens place it like any
// other; drawn by the screen renderer, it paints the current picture
// filling its bounds (aspect fill), turned by the picture's orientation.
// Each new picture asks the main thread to draw the view again (once until
// it has), so a window, which draws only what changed, shows pictures at
// their own rate whatever else on the screen changes.
//
// Threads: the picture operations (setImage, setPixelBuffer, renderNv12,
// setOrientation, clear, currentPicture, frameCount, writePng, initialize)
// may be called from any thread: the view locks its picture. Everything it
// inherits from platform::ui::View is main-thread only, as for any view.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "platform/video/PixelBuffer.h"

namespace platform::video {

// The platform's image orientations used for video.
enum class ImageOrientation { Up = 0, Down = 1, Left = 2, Right = 3 };

class VideoView : public platform::ui::View {
 public:
  explicit VideoView(platform::ui::Rect frame = platform::ui::Rect(0, 0, 320, 240));

  const char* className() const override { return "VideoView"; }
  void draw(platform::ui::GraphicsContext& g, const platform::ui::Rect& bounds) const override;

  // Makes the drawing context; false (rendering off, logged) for empty
  // bounds or when a failure was set for tests. Views that only show images
  // (setImage) need no context.
  bool initialize();
  bool renderingEnabled() const;
  // The next initialize() or draw fails (tests).
  void failNextRenderForTesting();

  // Shows a BGRA picture (copied; rows of `bytesPerRow`). False when the
  // picture is refused (empty, sizes that do not match) or rendering is off.
  bool setImage(const uint8_t* bgra, int width, int height, size_t bytesPerRow, ImageOrientation orientation);
  // Shows a camera picture in any format (the preview).
  bool setPixelBuffer(const PixelBuffer& buffer, ImageOrientation orientation = ImageOrientation::Up);
  // Draws an NV12 picture (luma plane, then Cb/Cr pairs) through the
  // context: needs initialize(). `size` must hold the whole picture.
  bool renderNv12(const uint8_t* data, size_t size, int width, int height);
  // Shows the current picture with another orientation (nothing without one).
  void setOrientation(ImageOrientation orientation);
  // Shows nothing (the frame count stays).
  void clear();

  struct Picture {
    std::vector<uint8_t> bgra;  // width x 4 bytes per row
    int width = 0, height = 0;
    ImageOrientation orientation = ImageOrientation::Up;
  };
  // The picture shown, or none.
  std::optional<Picture> currentPicture() const;
  uint64_t frameCount() const;

  // Writes the picture as shown (turned by its orientation) as an 8-bit RGBA
  // PNG. False (with `error`) without a picture or on a write failure.
  bool writePng(const std::filesystem::path& path, std::string* error = nullptr) const;

 private:
  bool disableLocked(const std::string& why);
  bool showLocked(std::vector<uint8_t> bgra, int width, int height, ImageOrientation orientation);
  // Any thread: setNeedsDisplay on the main thread, one request at a time.
  void requestRedraw();

  const bool hasArea_;
  mutable std::mutex mutex_;
  bool contextReady_ = false;
  bool renderingEnabled_ = true;
  bool failNext_ = false;
  std::optional<Picture> picture_;
  uint64_t frames_ = 0;
  std::atomic<bool> redrawQueued_{false};
};

// Reads an 8-bit PNG back as RGBA rows (tests and tools). False on failure.
bool readPng(const std::filesystem::path& path, std::vector<uint8_t>& rgba, int& width, int& height);

}  // namespace platform::video
