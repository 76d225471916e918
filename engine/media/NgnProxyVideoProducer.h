// The application side of the stack's proxy video producer of one call: it
// runs the camera, shows the local preview in the view the call screen
// gives, and hands every captured frame to the stack, either as a raw frame
// (software path: ProxyVideoProducer::push, the stack encodes) or through
// the hardware H.264 producer (ready RTP payloads). It turns the device
// orientation and the active camera into the rotation signalled to the
// peer.
//
// Threads: the call session calls from the main thread; the stack calls
// prepare/start/pause/stop on its media threads; frames arrive on the
// camera's capture thread and are handed to the stack on the sender queue,
// synchronously; preview work runs on the main thread. The plug-in manager
// invalidates on a stack thread. Every field is atomic or guarded.
// Ownership: shared; made by NgnProxyPluginMgr when the stack makes the plug-in
// and held by its table and by the call's NgnAVSession; owns its camera session
// and hardware producer; lives until both holders have let go (invalid from the
// stack's OnPluginDestroyed).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "engine/media/NgnProxyPlugin.h"
#include "platform/Dispatch.h"
#include "platform/video/CaptureSession.h"

class ProxyVideoProducer;
class VideoProducer;
namespace platform::ui {
class View;
}

class NgnProxyVideoProducer : public NgnProxyPlugin {
 public:
  // Registers itself as the plug-in's callback.
  static std::shared_ptr<NgnProxyVideoProducer> initWithId(uint64_t id, ProxyVideoProducer* producer);
  ~NgnProxyVideoProducer() override;

  // The stack's side (through the plug-in's callback). prepareWithWidth: 0,
  // or -1 without a stack plug-in; the size asked is ignored (the capture
  // size comes from setVideoSize).
  int prepareWithWidth(int width, int height, int fps);
  int start();
  int pause();
  int stop();

  // Attaches the local preview to the view; null detaches it.
  void setPreview(std::shared_ptr<platform::ui::View> view);
  std::shared_ptr<platform::ui::View> preview() const;
  // Device orientation: 1 portrait, 2 upside down, 3 landscape left, 4
  // landscape right; re-signals the rotation.
  void setOrientation(int orientation);
  int orientation() const { return mOrientation.load(); }
  // Switches between the front and the back camera.
  void toggleCamera();
  bool usesFrontCamera() const { return mUseFrontCamera.load(); }
  // Requested capture size (chooses the capture preset). False without a
  // stack plug-in.
  bool setVideoSize(int width, int height);
  int requestedWidth() const { return mWidthSetted.load(); }
  int requestedHeight() const { return mHeightSetted.load(); }
  // Target bit rate in kbit/s (hardware path).
  void setBitrate(int kbps) { _mBps = kbps; }
  int bitrate() const { return _mBps.load(); }
  void setUseHardwareEncoder(bool use) { _mUseHardwareEncoder = use; }
  bool useHardwareEncoder() const { return _mUseHardwareEncoder.load(); }
  // H.264 profile of the hardware path: 66, 77 or 100.
  void setProfile(int profile) { _mProfile = profile; }
  int profile() const { return _mProfile.load(); }
  // Hold: the camera keeps running, no frames go to the stack.
  void setPaused(bool paused) { mPaused = paused; }

  void makeInvalidate() override;

  // The capture output's delegate (capture thread).
  void captureOutput(const platform::video::SampleBuffer& sample);

  // Rotation in degrees for an orientation and camera.
  static int rotationFor(int orientation, bool frontCamera);
  // The rotation this producer signals: rotationFor the orientation when
  // the camera in use turns with the device, else 0.
  int signalledRotation() const;
  // Capture preset for a requested height on `device`.
  static platform::video::SessionPreset presetFor(int height, const platform::video::CaptureDevice& device);

  // Diagnostics (tests): the camera's running state, the frame size it
  // delivers, the frames handed to the stack.
  bool isCapturing() const;
  int cameraWidth() const { return mWidth.load(); }
  int cameraHeight() const { return mHeight.load(); }
  uint64_t framesSent() const { return framesSent_.load(); }

 private:
  class Callback;
  using Packet = std::variant<std::vector<uint8_t>, platform::video::SampleBuffer>;
  NgnProxyVideoProducer(uint64_t id, ProxyVideoProducer* producer);

  void signalRotation();
  void startVideoCapture();
  void stopVideoCapture();
  void startPreview();  // main thread
  void stopPreview();   // main thread
  void stopPreviewIn(const std::shared_ptr<platform::ui::View>& view);
  void onMainThread(void (NgnProxyVideoProducer::*step)());
  void sendQueuedPacket();

  std::weak_ptr<NgnProxyVideoProducer> self_;
  ProxyVideoProducer* _mProducer;
  std::unique_ptr<Callback> _mCallback;
  std::unique_ptr<VideoProducer> _mVideoProducer;

  std::atomic<int> mWidth{352}, mHeight{288};
  std::atomic<int> mWidthSetted{352}, mHeightSetted{288};
  std::atomic<int> mFps{15}, mRealFps{15};
  std::atomic<int> _mBps{128}, _mProfile{66};
  std::atomic<bool> _mUseHardwareEncoder{true}, mUseFrontCamera{true};
  std::atomic<bool> mFirstFrame{true};
  std::atomic<int> mOrientation{1};
  std::atomic<uint64_t> framesSent_{0};

  // The capture chain; guarded by captureMutex_, never held while the
  // camera stops (the capture thread does not take it).
  mutable std::mutex captureMutex_;
  std::shared_ptr<platform::video::CaptureSession> mCaptureSession;
  std::shared_ptr<platform::video::CaptureDevice> mCaptureDevice;

  mutable std::mutex viewMutex_;
  std::shared_ptr<platform::ui::View> mPreview;

  std::mutex _mSenderMutex;  // the packet list, the first-frame size update
  std::deque<Packet> _mSenderPackets;
  std::once_flag senderQueueOnce_;
  std::unique_ptr<platform::dispatch::SerialQueue> _mSenderQueue;
};
