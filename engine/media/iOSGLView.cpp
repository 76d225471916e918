/*
 * Keeps one NV12 picture and has a repeating timer draw it. setBufferYUV overwrites the stored
 * picture, so a picture replaced before the next tick is not drawn. Drawing needs startAnimation
 * first, because pictures that arrive while the view is stopped are dropped.
 */
#include "engine/media/iOSGLView.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/ui/Application.h"

iOSGLView::iOSGLView(platform::ui::Rect frame) : VideoView(frame) {
  setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth | platform::ui::autoresizing::FlexibleHeight);
  setContentMode(platform::ui::ContentMode::ScaleAspectFit);
  setOpaque(true);
  if (!initialize()) platform::log::linef("Failed to initialize OpenGLES 2.0 context");
}

iOSGLView::~iOSGLView() {
  std::lock_guard<std::mutex> lock(lock_);
  if (displayLink_) displayLink_->invalidate();
}

void iOSGLView::setBufferYUV(const uint8_t* bytes, size_t size, int width, int height) {
  if (!bytes || width <= 0 || height <= 0) return;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // Chroma dimensions round up for odd sizes: 5 x 3 needs 15 + 2 * 3 * 2 = 27 bytes.
  const size_t need = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  if (size < need) return;
  std::lock_guard<std::mutex> lock(lock_);
  if (!animating_) return;
  buffer_.assign(bytes, bytes + need);
  width_ = width;
  height_ = height;
}

void iOSGLView::startAnimation() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!displayLink_ || !displayLink_->isValid()) {
    // Whole sixtieths of a second: 15 fps gives 4, a 66 ms timer; 25 fps gives 2, so about 30
    // ticks a second. A running timer keeps its interval, so setFps takes effect after a stop and
    // start.
    const int frameInterval = std::max(1, 60 / std::max(1, fps_));
    displayLink_ = platform::Timer::scheduled(platform::milliseconds(1000 * frameInterval / 60), true,
                                              [this](platform::Timer&) { render(); });
  }
  animating_ = true;
}

void iOSGLView::stopAnimation() {
  std::lock_guard<std::mutex> lock(lock_);
  if (displayLink_) displayLink_->invalidate();
  displayLink_.reset();
  animating_ = false;
  // Zeroing keeps the buffer's size; an emptied buffer would make drawLocked return without
  // drawing.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  if (platform::ui::Application::shared().state() == platform::ui::Application::State::Active) drawLocked();
}

bool iOSGLView::isAnimating() const {
  std::lock_guard<std::mutex> lock(lock_);
  return animating_;
}

void iOSGLView::render() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!animating_ || platform::ui::Application::shared().state() != platform::ui::Application::State::Active) return;
  drawLocked();
}

// The caller holds lock_, which is not recursive, so this must not lock it again.
void iOSGLView::drawLocked() {
  if (buffer_.empty()) return;
  renderNv12(buffer_.data(), buffer_.size(), width_, height_);
}

void iOSGLView::setFps(int fps) {
  std::lock_guard<std::mutex> lock(lock_);
  fps_ = fps > 0 ? fps : 15;
}

int iOSGLView::fps() const {
  std::lock_guard<std::mutex> lock(lock_);
  return fps_;
}
