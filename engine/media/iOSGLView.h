// The OpenGL video view of the second consumer: NV12 pictures (luma, then
// interleaved Cb/Cr at half size) are copied in by the decoding thread and
// drawn on the main thread at the display rate (60 / fps times a second)
// while the view animates and the application is active.
//
// A drawing context that cannot be made switches drawing off with a log
// line ("Failed to initialize OpenGLES 2.0 context"); the view then stays
// empty and the process goes on.
//
// Threads: setBufferYUV from the decoding thread; everything else on the
// main thread. The view's lock guards the buffer, the drawing and the
// animation state.
// Ownership: shared; made by the screen that shows it and held by it and by the
// GL consumer it is given to; the display-link timer is its own.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/video/VideoView.h"

class iOSGLView : public platform::video::VideoView {
 public:
  explicit iOSGLView(platform::ui::Rect frame);
  ~iOSGLView() override;

  const char* className() const override { return "iOSGLView"; }

  // Copies one NV12 picture of `width` x `height` (`size` bytes available)
  // while the view animates; ignored otherwise or when `size` is short.
  void setBufferYUV(const uint8_t* bytes, size_t size, int width, int height);
  void startAnimation();
  // Stops drawing, clears the picture and, while the application is
  // active, draws the cleared picture once.
  void stopAnimation();
  bool isAnimating() const;
  // The display link's tick (main thread).
  void render();
  // The view turned: nothing to redo for a view that scales its picture.
  void setOrientation(int orientation) { (void)orientation; }
  void setFps(int fps);
  int fps() const;

 private:
  void drawLocked();

  mutable std::mutex lock_;
  std::vector<uint8_t> buffer_;
  int width_ = 0, height_ = 0;
  int fps_ = 15;
  bool animating_ = false;
  std::shared_ptr<platform::Timer> displayLink_;
};
