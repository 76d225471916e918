// What the application's video consumers share: the callback the stack's
// proxy video consumer calls (forwarded to the consumer's own handling),
// its attachment and detachment, the picture size and orientation in use,
// and the start/pause/stop states.
//
// Threads: the stack calls through the callback on its decoding thread; the
// plug-in manager invalidates on a stack thread. A consumer attaches the
// callback once it is fully made, and its destructor invalidates before its
// own members go away.
// Ownership: the base part of a consumer, living as long as it; the stack's
// callback object is owned by the consumer (unique_ptr) and detached before it
// dies.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/media/NgnProxyPlugin.h"

class ProxyVideoConsumer;
class ProxyVideoFrame;

class NgnProxyVideoConsumerBase : public NgnProxyPlugin {
 public:
  ~NgnProxyVideoConsumerBase() override;

  // The stack's side.
  virtual int prepareWithWidth(int width, int height, int fps) = 0;
  virtual int consumeFrame(const ProxyVideoFrame* frame) = 0;
  virtual int bufferCopiedWithSize(unsigned copiedSize, unsigned availableSize) = 0;
  int start();
  int pause();
  int stop();

  int Orientation() const { return _mOrientation.load(); }
  void setPaused(bool paused) { mPaused = paused; }

  void makeInvalidate() override;

  // Diagnostics (tests): the picture size in use.
  int width() const { return mWidth.load(); }
  int height() const { return mHeight.load(); }

 protected:
  // `tag` prefixes the consumer's log lines; a literal.
  NgnProxyVideoConsumerBase(uint64_t id, ProxyVideoConsumer* consumer, const char* tag);
  // Registers the callback with the stack's consumer (when there is one).
  void attachCallback();

  const char* const tag_;
  ProxyVideoConsumer* _mConsumer;
  mutable std::mutex mutex_;
  std::atomic<int> mWidth{176}, mHeight{144}, mFps{15};
  std::atomic<int> _mOrientation{0};

 private:
  class Callback;
  std::unique_ptr<Callback> _mCallback;
  std::atomic<bool> callbackAttached_{false};
};
