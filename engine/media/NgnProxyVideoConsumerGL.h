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
// Ownership: shared; made by initWithId by whoever wires the GL path, as
// NgnProxyVideoConsumer is by the plug-in manager; holds its view (shared with
// the screen).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/media/NgnProxyVideoConsumerBase.h"

class ProxyVideoConsumer;
class ProxyVideoFrame;
class iOSGLView;

class NgnProxyVideoConsumerGL : public NgnProxyVideoConsumerBase {
 public:
  static std::shared_ptr<NgnProxyVideoConsumerGL> initWithId(uint64_t id, ProxyVideoConsumer* consumer);
  ~NgnProxyVideoConsumerGL() override;

  // The stack's side: 0 or -1.
  int prepareWithWidth(int width, int height, int fps) override;
  int consumeFrame(const ProxyVideoFrame* frame) override;
  int bufferCopiedWithSize(unsigned copiedSize, unsigned availableSize) override;

  void setDisplay(std::shared_ptr<iOSGLView> view);
  std::shared_ptr<iOSGLView> display() const;
  void setOrientation(int orientation) { _mOrientation = orientation; }

 private:
  NgnProxyVideoConsumerGL(uint64_t id, ProxyVideoConsumer* consumer);
  int resizeBufferWithWidth(int width, int height);  // lock held

  // Guarded by mutex_:
  std::vector<uint8_t> _mBuffer;
  std::shared_ptr<iOSGLView> mDisplay;
};
