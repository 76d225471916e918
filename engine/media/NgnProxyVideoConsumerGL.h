// The second video consumer: NV12 pictures (where the stack's consumer
// chroma is NV12) copied into its own buffer and drawn by an iOSGLView.
// Not wired to the plug-in manager, which always makes NgnProxyVideoConsumer;
// a complete alternative for a build that wants the GL path.
//
// The stack never writes into this consumer's memory: pictures arrive
// through consume and are copied here, so the buffer can be resized on the
// decoding thread without the stack holding a stale pointer to it.
//
// Threads: as NgnProxyVideoConsumer; the consumer's lock guards the buffer
// and the view reference.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/media/NgnProxyPlugin.h"

class ProxyVideoConsumer;
class ProxyVideoFrame;
class iOSGLView;

class NgnProxyVideoConsumerGL : public NgnProxyPlugin {
 public:
  static std::shared_ptr<NgnProxyVideoConsumerGL> initWithId(uint64_t id, ProxyVideoConsumer* consumer);
  ~NgnProxyVideoConsumerGL() override;

  // The stack's side: 0 or -1.
  int prepareWithWidth(int width, int height, int fps);
  int consumeFrame(const ProxyVideoFrame* frame);
  int bufferCopiedWithSize(unsigned copiedSize, unsigned availableSize);
  int start();
  int pause();
  int stop();

  void setDisplay(std::shared_ptr<iOSGLView> view);
  std::shared_ptr<iOSGLView> display() const;
  void setOrientation(int orientation) { _mOrientation = orientation; }
  int Orientation() const { return _mOrientation.load(); }
  void setPaused(bool paused) { mPaused = paused; }

  void makeInvalidate() override;

  int width() const { return mWidth.load(); }
  int height() const { return mHeight.load(); }

 private:
  class Callback;
  NgnProxyVideoConsumerGL(uint64_t id, ProxyVideoConsumer* consumer);
  int resizeBufferWithWidth(int width, int height);  // lock held

  ProxyVideoConsumer* _mConsumer;
  std::unique_ptr<Callback> _mCallback;
  std::atomic<bool> callbackAttached_{false};
  mutable std::mutex mutex_;
  std::vector<uint8_t> _mBuffer;
  std::atomic<int> mWidth{176}, mHeight{144}, mFps{15};
  std::shared_ptr<iOSGLView> mDisplay;
  std::atomic<int> _mOrientation{0};
};
