/*
 * Copies NV12 pictures into one reusable buffer and hands them to the view directly on the calling
 * thread, with no queue to the main thread. prepareWithWidth sizes the buffer, and consumeFrame
 * resizes it when a picture's dimensions change, fills it and passes it on. bufferCopiedWithSize
 * passes the present buffer on if its size still fits, and otherwise only resizes it. mutex_ stays
 * held while the view is given the buffer, so the memory cannot be resized or refilled during that
 * call.
 */
#include "engine/media/NgnProxyVideoConsumerGL.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/media/iOSGLView.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/media/ProxyPlugins.h"
#include "platform/LogRateLimit.h"

namespace {

constexpr char kTag[] = "NgnProxyVideoConsumerGL///: ";

}  // namespace

NgnProxyVideoConsumerGL::NgnProxyVideoConsumerGL(uint64_t id, ProxyVideoConsumer* consumer)
    : NgnProxyVideoConsumerBase(id, consumer, kTag) {
  attachCallback();
}

std::shared_ptr<NgnProxyVideoConsumerGL> NgnProxyVideoConsumerGL::initWithId(uint64_t id,
                                                                             ProxyVideoConsumer* consumer) {
  return std::shared_ptr<NgnProxyVideoConsumerGL>(new NgnProxyVideoConsumerGL(id, consumer));
}

// The stack's calls end before the buffer and the view go away.
NgnProxyVideoConsumerGL::~NgnProxyVideoConsumerGL() { makeInvalidate(); }

// The caller holds mutex_. For 176x144 the buffer takes 25344 bytes of luma and 12672 of chroma,
// 38016 in all. On failure the buffer is left empty, which consumeFrame takes as not drawable,
// while mWidth and mHeight keep their former values.
int NgnProxyVideoConsumerGL::resizeBufferWithWidth(int width, int height) {
  // NV12 with the chroma of odd sizes rounded up.
  const size_t size = tmedia_chroma_size(tmedia_chroma_nv12, width, height);
  if (size == 0) {
    NGN_ERROR("Failed to realloc buffer with size=%u", 0u);
    _mBuffer.clear();
    return -1;
  }
  _mBuffer.assign(size, 0);
  mWidth = width;
  mHeight = height;
  return 0;
}

int NgnProxyVideoConsumerGL::prepareWithWidth(int width, int height, int fps) {
  platform::log::taggedf(kTag, "prepareWithWidth(%i,%i,%i)\n", width, height, fps);
  std::shared_ptr<iOSGLView> view;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resizeBufferWithWidth(width, height) != 0) {
      NGN_ERROR("resizeBitmapContextWithWidth:%i andHeight:%i has failed", width, height);
      return -1;
    }
    // The reference is copied so that setFps can be called after the unlock and the view still
    // exists then.
    view = mDisplay;
  }
  mFps = fps;
  if (view) view->setFps(fps);
  mPrepared = true;
  return 0;
}

int NgnProxyVideoConsumerGL::bufferCopiedWithSize(unsigned copiedSize, unsigned availableSize) {
  if (!isValid()) {
    LOG_RATE_LIMITED(platform::log::taggedf(kTag, "Invalid state\n"));
    return -1;
  }
  // These stay zero if the plug-in is invalidated after the check above; the zero test further
  // down then returns -1. The plug-in lock is released before mutex_ is taken, so the two are not
  // nested here.
  unsigned w = 0, h = 0;
  withPlugin([&](ProxyPlugin*) {
    w = _mConsumer->getDisplayWidth();
    h = _mConsumer->getDisplayHeight();
  });
  std::lock_guard<std::mutex> lock(mutex_);
  // Both the byte count and the dimensions must match, since different dimensions can give the
  // same count: 176x144 and 144x176 both need 38016 bytes.
  if (availableSize == _mBuffer.size() && static_cast<int>(w) == mWidth.load() &&
      static_cast<int>(h) == mHeight.load()) {
    if (mDisplay) mDisplay->setBufferYUV(_mBuffer.data(), _mBuffer.size(), mWidth.load(), mHeight.load());
    return 0;
  }
  // A display that keeps refusing the picture's size would come here with every picture.
  LOG_RATE_LIMITED(
      platform::log::taggedf(kTag, "bufferCopiedWithSize(copiedSize=%u,availableSize=%u)\n", copiedSize, availableSize));
  if (w == 0 || h == 0) {
    LOG_RATE_LIMITED(
        platform::log::taggedf(kTag, "nCopiedSize=%u and newWidth=%u and newHeight=%u\n", copiedSize, w, h));
    return -1;
  }
  // Only makes room for later pictures: the resized buffer is zero-filled, so nothing is drawn
  // this time.
  if (resizeBufferWithWidth(static_cast<int>(w), static_cast<int>(h)) != 0) {
    LOG_RATE_LIMITED(
        NGN_ERROR("resizeBufferWithWidth:%i andHeight:%i has failed", static_cast<int>(w), static_cast<int>(h)));
    return -1;
  }
  return 0;
}

int NgnProxyVideoConsumerGL::consumeFrame(const ProxyVideoFrame* frame) {
  if (!frame) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  // A new picture size (the display follows the decoded size) resizes the
  // buffer before the copy.
  const int w = static_cast<int>(frame->getFrameWidth()), h = static_cast<int>(frame->getFrameHeight());
  // Zero dimensions are ignored and the present buffer stays. If resizing fails the buffer is
  // empty, and with a display set the call ends in the error below.
  if ((w != mWidth.load() || h != mHeight.load()) && w > 0 && h > 0) resizeBufferWithWidth(w, h);
  if (!_mBuffer.empty() && mDisplay && isValid()) {
    const size_t copied = frame->getContent(_mBuffer.data(), static_cast<unsigned>(_mBuffer.size()));
    if (copied < _mBuffer.size()) return 0;  // a short picture is not shown
    mDisplay->setBufferYUV(_mBuffer.data(), _mBuffer.size(), mWidth.load(), mHeight.load());
    return 0;
  }
  // Having no view yet is a normal state, so the picture is dropped without an error.
  if (!mDisplay && isValid()) return 0;
  LOG_RATE_LIMITED(NGN_ERROR("Invalid state"));
  return -1;
}

void NgnProxyVideoConsumerGL::setDisplay(std::shared_ptr<iOSGLView> view) {
  // Waits for a picture being handed over, so once this returns the former view gets no further
  // pictures from this consumer.
  std::lock_guard<std::mutex> lock(mutex_);
  mDisplay = std::move(view);
}

std::shared_ptr<iOSGLView> NgnProxyVideoConsumerGL::display() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mDisplay;
}
