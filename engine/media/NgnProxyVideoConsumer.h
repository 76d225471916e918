// The application side of the stack's proxy video consumer of one call: the
// stack hands it every decoded picture (32-bit BGRA at the picture's own
// size), it copies the picture and shows it in the display view the call
// screen gives, turned by the device and interface orientations.
//
// Threads: the call session calls setDisplay/setOrientation/setPaused from
// the main thread; the stack calls prepare/consume/start/pause/stop on its
// decoding thread; the picture reaches the view on the main thread (queued,
// never waited for; a picture that arrives while the previous one is still
// queued replaces it). The plug-in manager invalidates on a stack thread.
// Ownership: shared; made by NgnProxyPluginMgr when the stack makes the plug-in
// and held by its table and by the call's NgnAVSession; lives until both have
// let go (invalid from the stack's OnPluginDestroyed).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/media/NgnProxyVideoConsumerBase.h"

class ProxyVideoConsumer;
class ProxyVideoFrame;
namespace platform::ui {
class View;
}
namespace platform::video {
class VideoView;
}

class NgnProxyVideoConsumer : public NgnProxyVideoConsumerBase {
 public:
  // Registers itself as the plug-in's callback.
  static std::shared_ptr<NgnProxyVideoConsumer> initWithId(uint64_t id, ProxyVideoConsumer* consumer);
  ~NgnProxyVideoConsumer() override;

  // The stack's side. prepareWithWidth: 0, or -1 without a stack plug-in.
  int prepareWithWidth(int width, int height, int fps) override;
  // One decoded picture: 0 when it is on its way to the view (or there is
  // no view), -1 when it was refused.
  int consumeFrame(const ProxyVideoFrame* frame) override;
  // Only for a consume buffer set on the stack plug-in (never by this
  // consumer): 0, or -1 when not valid.
  int bufferCopiedWithSize(unsigned copiedSize, unsigned availableSize) override;

  // Where pictures are shown; null detaches (and clears the old view's
  // picture). Main thread.
  void setDisplay(std::shared_ptr<platform::ui::View> view);
  std::shared_ptr<platform::ui::View> display() const;
  // Local device orientation in image-orientation numbering: 0 up, 1 down,
  // 2 left, 3 right. Re-orients the picture shown. Main thread.
  void setOrientation(int orientation);

  // The image orientation a picture is shown with, for the interface
  // (status-bar) orientation 1..4 (anything else: follows the device) and
  // the device orientation in image numbering.
  static int imageOrientation(int statusBarOrientation, int deviceOrientation);

  // Diagnostics (tests): pictures handed to the view.
  uint64_t picturesShown() const { return picturesShown_.load(); }

 private:
  struct Picture {
    std::vector<uint8_t> bgra;
    int width = 0, height = 0;
  };
  NgnProxyVideoConsumer(uint64_t id, ProxyVideoConsumer* consumer);

  int resizeBitmapContextWithWidth(const ProxyVideoFrame& frame, std::shared_ptr<Picture>& copy);
  int drawFrameOnMainThread(std::shared_ptr<Picture> picture);
  void setImage();  // main thread

  std::weak_ptr<NgnProxyVideoConsumer> self_;

  // Guarded by mutex_:
  size_t _mBufferSize = 0;  // bytes of a picture of the current size
  std::shared_ptr<platform::ui::View> mDisplay;
  std::shared_ptr<platform::video::VideoView> displayLayer_;
  std::shared_ptr<Picture> pending_;  // the newest picture not yet shown
  bool drawQueued_ = false;
  std::atomic<uint64_t> picturesShown_{0};
};
