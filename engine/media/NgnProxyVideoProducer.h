// The application side of the stack's proxy video producer of one call: the
// encoding settings the call session gives it (size, bit rate, hardware
// path and profile), the hold pause, the preview view and the orientation.
// The camera capture that feeds the stack plug-in plugs in here.
//
// Threads: the call session calls from the main thread; the stack calls the
// plug-in's callback on its media threads; the plug-in manager invalidates
// on a stack thread. Every field is atomic or guarded.
#pragma once

#include <memory>
#include <mutex>

#include "engine/media/NgnProxyPlugin.h"

class ProxyVideoProducer;
namespace platform::ui {
class View;
}

class NgnProxyVideoProducer : public NgnProxyPlugin {
 public:
  // Registers itself as the plug-in's callback.
  static std::shared_ptr<NgnProxyVideoProducer> initWithId(uint64_t id, ProxyVideoProducer* producer);
  ~NgnProxyVideoProducer() override;

  // Attaches the local preview to the view; null detaches it.
  void setPreview(std::shared_ptr<platform::ui::View> view);
  std::shared_ptr<platform::ui::View> preview() const;
  // Device orientation: 1 portrait, 2 upside down, 3 landscape left, 4
  // landscape right.
  void setOrientation(int orientation);
  int orientation() const { return mOrientation.load(); }
  // Switches between the front and the back camera.
  void toggleCamera();
  bool usesFrontCamera() const { return mUseFrontCamera.load(); }
  // Requested capture size. True.
  bool setVideoSize(int width, int height);
  int requestedWidth() const { return mWidthSetted.load(); }
  int requestedHeight() const { return mHeightSetted.load(); }
  // Target bit rate in kbit/s.
  void setBitrate(int kbps) { _mBps = kbps; }
  int bitrate() const { return _mBps.load(); }
  void setUseHardwareEncoder(bool use) { _mUseHardwareEncoder = use; }
  bool useHardwareEncoder() const { return _mUseHardwareEncoder.load(); }
  // H.264 profile of the hardware path: 66, 77 or 100.
  void setProfile(int profile) { _mProfile = profile; }
  int profile() const { return _mProfile.load(); }
  // Hold: no frames go to the stack while paused.
  void setPaused(bool paused) { mPaused = paused; }

  void makeInvalidate() override;

 private:
  class Callback;
  NgnProxyVideoProducer(uint64_t id, ProxyVideoProducer* producer);

  ProxyVideoProducer* _mProducer;
  std::unique_ptr<Callback> _mCallback;
  std::atomic<int> mWidthSetted{352}, mHeightSetted{288};
  std::atomic<int> _mBps{128}, _mProfile{66};
  std::atomic<bool> _mUseHardwareEncoder{true}, mUseFrontCamera{true};
  std::atomic<int> mOrientation{1};
  mutable std::mutex viewMutex_;
  std::shared_ptr<platform::ui::View> mPreview;
};
