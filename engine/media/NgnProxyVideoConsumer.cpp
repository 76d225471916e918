/*
 * Carries decoded pictures from the stack's thread to a view on the main thread. consumeFrame
 * checks the picture's size and copies it, drawFrameOnMainThread parks the copy in pending_ and
 * queues at most one task, and setImage takes the parked copy and draws it with the turn that
 * imageOrientation works out. mutex_ guards the parked picture, the queue flag and the view
 * references, and is released before a view is touched. It may be held when the plug-in lock is
 * taken, so code run inside withPlugin must not take mutex_.
 */
#include "engine/media/NgnProxyVideoConsumer.h"

#include <cstdio>
#include <utility>

#include "engine/media/NgnVideoLayer.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Application.h"
#include "platform/video/VideoView.h"
#include "stack/media/ProxyPlugins.h"
#include "platform/LogRateLimit.h"

namespace {

constexpr char kTag[] = "NgnProxyVideoConsumer///: ";

}  // namespace

NgnProxyVideoConsumer::NgnProxyVideoConsumer(uint64_t id, ProxyVideoConsumer* consumer)
    : NgnProxyVideoConsumerBase(id, consumer, kTag) {
  // Comes last because the stack may call in on its own thread as soon as the callback is set.
  attachCallback();
}

std::shared_ptr<NgnProxyVideoConsumer> NgnProxyVideoConsumer::initWithId(uint64_t id, ProxyVideoConsumer* consumer) {
  std::shared_ptr<NgnProxyVideoConsumer> c(new NgnProxyVideoConsumer(id, consumer));
  // A weak reference, so the consumer does not keep itself alive; a queued draw uses it to find
  // out whether the consumer still exists.
  c->self_ = c;
  return c;
}

// The stack's calls end before the pictures and the view go away.
NgnProxyVideoConsumer::~NgnProxyVideoConsumer() { makeInvalidate(); }

// Rows are the interface orientation in image numbering, columns the device orientation. Status
// bar 3 selects row 3, so device 0 gives 2 and device 3 gives 0. The diagonal is all zeros: when
// interface and device agree the picture is shown upright. An unknown status bar value copies the
// device orientation and so lands on the diagonal too. A device value outside 0 to 3 also gives 0.
int NgnProxyVideoConsumer::imageOrientation(int statusBarOrientation, int deviceOrientation) {
  static const int kTable[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {3, 2, 0, 1}, {2, 3, 1, 0}};
  int interface;
  switch (statusBarOrientation) {
    case 1:
      interface = 0;
      break;
    case 2:
      interface = 1;
      break;
    case 3:
      interface = 3;
      break;
    case 4:
      interface = 2;
      break;
    default:
      interface = deviceOrientation;
      break;
  }
  if (interface < 0 || interface > 3 || deviceOrientation < 0 || deviceOrientation > 3) return 0;
  return kTable[interface][deviceOrientation];
}

// Width and height are only logged here; the size in use is read from the stack's consumer with
// each picture.
int NgnProxyVideoConsumer::prepareWithWidth(int width, int height, int fps) {
  platform::log::taggedf(kTag, "prepareWithWidth(%i,%i,%i)\n", width, height, fps);
  if (!isValid() || !_mConsumer) {
    NGN_ERROR("Invalid embedded consumer");
    return -1;
  }
  mFps = fps;
  mPrepared = true;
  return 0;
}

int NgnProxyVideoConsumer::resizeBitmapContextWithWidth(const ProxyVideoFrame& frame, std::shared_ptr<Picture>& copy) {
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned w = 0, h = 0;
  if (!withPlugin([&](ProxyPlugin*) {
        w = _mConsumer->getDisplayWidth();
        h = _mConsumer->getDisplayHeight();
      })) {
    LOG_RATE_LIMITED(NGN_ERROR("Invalid embedded consumer"));
    return -1;
  }
  // The members start at 176x144 with no buffer size, so the zero test makes the first picture
  // compute its size even if it has just those dimensions. At four bytes a pixel that is 176 * 144
  // * 4 = 101376 bytes.
  if (static_cast<int>(w) != mWidth.load() || static_cast<int>(h) != mHeight.load() || _mBufferSize == 0) {
    const size_t size = tmedia_chroma_size(tmedia_chroma_rgb32, static_cast<int>(w), static_cast<int>(h));
    if (size == 0) {
      LOG_RATE_LIMITED(NGN_ERROR("Failed to realloc buffer with size=%u", 0u));
      // Zeroing the size forces the computation again with the next picture, whatever dimensions
      // it has.
      _mBufferSize = 0;
      return -1;
    }
    _mBufferSize = size;
    mWidth = static_cast<int>(w);
    mHeight = static_cast<int>(h);
  }
  // The picture is copied: the stack reuses its memory for the next one
  // while the view may still be showing this one. A picture shorter than
  // its size is refused rather than read past its end.
  if (frame.getSize() < _mBufferSize || !frame.getBufferPtr()) {
    LOG_RATE_LIMITED(NGN_ERROR("Picture of %u bytes is short of %ux%u", frame.getSize(), w, h));
    return -1;
  }
  copy = std::make_shared<Picture>();
  copy->width = mWidth.load();
  copy->height = mHeight.load();
  const auto* bytes = static_cast<const uint8_t*>(frame.getBufferPtr());
  copy->bgra.assign(bytes, bytes + _mBufferSize);
  return 0;
}

int NgnProxyVideoConsumer::consumeFrame(const ProxyVideoFrame* frame) {
  if (!frame) return -1;
  std::shared_ptr<Picture> picture;
  if (resizeBitmapContextWithWidth(*frame, picture) != 0) return -1;
  // Validity is tested again because the plug-in may have been invalidated since the copy was
  // made.
  if (isValid() && picture && !picture->bgra.empty()) return drawFrameOnMainThread(std::move(picture));
  LOG_RATE_LIMITED(NGN_ERROR("Invalid state"));
  return -1;
}

int NgnProxyVideoConsumer::drawFrameOnMainThread(std::shared_ptr<Picture> picture) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!mDisplay) return 0;
    // Overwriting the parked picture keeps a slow main thread from building up a backlog: if three
    // pictures arrive before it runs, one task is queued and it draws the third.
    pending_ = std::move(picture);
    if (drawQueued_) return 0;  // the queued hand-over takes the newest picture
    drawQueued_ = true;
  }
  platform::dispatch::mainAsync([weak = self_] {
    if (auto self = weak.lock()) self->setImage();
  });
  return 0;
}

void NgnProxyVideoConsumer::setImage() {
  std::shared_ptr<Picture> picture;
  std::shared_ptr<platform::video::VideoView> layer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is cleared under the same lock that takes the picture. A picture arriving
    // afterwards therefore queues a new task and cannot be left parked with nobody to draw it.
    drawQueued_ = false;
    picture = std::move(pending_);
    layer = displayLayer_;
  }
  // The display may have been detached since the task was queued; the picture is then dropped.
  if (!picture || !layer) return;
  // The interface orientation is main-thread state: read it here.
  const int statusBar = static_cast<int>(platform::ui::Application::shared().statusBarOrientation());
  const auto orientation =
      static_cast<platform::video::ImageOrientation>(imageOrientation(statusBar, _mOrientation.load()));
  // Drawn without the lock, so the decoding thread can park the next picture meanwhile. The local
  // reference keeps these bytes alive, and rows are packed at width * 4 bytes.
  if (layer->setImage(picture->bgra.data(), picture->width, picture->height, static_cast<size_t>(picture->width) * 4,
                      orientation))
    ++picturesShown_;
}

int NgnProxyVideoConsumer::bufferCopiedWithSize(unsigned copiedSize, unsigned availableSize) {
  (void)copiedSize, (void)availableSize;
  if (!isValid()) {
    LOG_RATE_LIMITED(platform::log::taggedf(kTag, "Invalid state\n"));
    return -1;
  }
  return 0;
}

void NgnProxyVideoConsumer::setDisplay(std::shared_ptr<platform::ui::View> view) {
  std::shared_ptr<platform::ui::View> old;
  std::shared_ptr<platform::video::VideoView> oldLayer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (view == mDisplay) return;
    // Both references are swapped together under the lock, so no later draw can pick up the old
    // layer; the view work follows after the unlock.
    old = std::exchange(mDisplay, view);
    oldLayer = std::exchange(displayLayer_, nullptr);
  }
  if (!view && oldLayer) oldLayer->clear();
  // The layer can be the view itself, which belongs to the screen and must not be taken out of it;
  // only a separate layer is removed.
  if (old && oldLayer && oldLayer != old) oldLayer->removeFromSuperview();
  if (!view) return;
  view->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  auto layer = ngn_video::addVideoLayer(*view);
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock was released while the layer was made, so it is kept only if this view is still the
  // display.
  if (mDisplay == view) displayLayer_ = std::move(layer);
}

std::shared_ptr<platform::ui::View> NgnProxyVideoConsumer::display() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mDisplay;
}

void NgnProxyVideoConsumer::setOrientation(int orientation) {
  if (orientation == _mOrientation.load()) return;
  // Stored even when nothing is on show, because setImage reads it for the next picture. The rest
  // of the method only turns a picture already displayed.
  _mOrientation = orientation;
  std::shared_ptr<platform::video::VideoView> layer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    layer = displayLayer_;
  }
  if (!layer || !layer->currentPicture()) return;
  const int statusBar = static_cast<int>(platform::ui::Application::shared().statusBarOrientation());
  const auto shown = static_cast<platform::video::ImageOrientation>(imageOrientation(statusBar, orientation));
  platform::ui::View::animate(0.5, [&] { layer->setOrientation(shown); });
}
