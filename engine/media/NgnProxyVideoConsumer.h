// The application side of the stack's proxy video consumer of one call: the
// view the remote pictures go to, the local orientation they are shown in
// and the pause. The picture drawing plugs in here.
//
// Threads: the call session calls from the main thread; the stack calls the
// plug-in's callback on its media threads; the plug-in manager invalidates
// on a stack thread. Every field is atomic or guarded.
#pragma once

#include <memory>
#include <mutex>

#include "engine/media/NgnProxyPlugin.h"

class ProxyVideoConsumer;
namespace platform::ui {
class View;
}

class NgnProxyVideoConsumer : public NgnProxyPlugin {
 public:
  // Registers itself as the plug-in's callback.
  static std::shared_ptr<NgnProxyVideoConsumer> initWithId(uint64_t id, ProxyVideoConsumer* consumer);
  ~NgnProxyVideoConsumer() override;

  // Where pictures are shown; null detaches.
  void setDisplay(std::shared_ptr<platform::ui::View> view);
  std::shared_ptr<platform::ui::View> display() const;
  // Image orientation: 0 up, 1 down, 2 left, 3 right.
  void setOrientation(int orientation) { _mOrientation = orientation; }
  int Orientation() const { return _mOrientation.load(); }
  void setPaused(bool paused) { mPaused = paused; }

  void makeInvalidate() override;

 private:
  class Callback;
  NgnProxyVideoConsumer(uint64_t id, ProxyVideoConsumer* consumer);

  ProxyVideoConsumer* _mConsumer;
  std::unique_ptr<Callback> _mCallback;
  std::atomic<int> _mOrientation{0};
  mutable std::mutex viewMutex_;
  std::shared_ptr<platform::ui::View> mDisplay;
};
