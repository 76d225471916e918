// The application side of one of the stack's proxy plug-ins (a video
// producer or consumer of a call's media). Made by the plug-in manager when
// the stack announces the plug-in and made invalid when the stack destroys
// it; a holder (the call session) may keep an invalid proxy, which then
// forwards nothing to the stack.
//
// Threads: any thread; the flags are atomic and the stack plug-in pointer is
// guarded, so invalidation on a stack thread never races a forward.
// Ownership: shared; NgnProxyPluginMgr's table holds it from the stack's
// OnPluginCreated to OnPluginDestroyed; a call session may keep it longer (it
// is then invalid).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class ProxyPlugin;

class NgnProxyPlugin {
 public:
  virtual ~NgnProxyPlugin();
  NgnProxyPlugin(const NgnProxyPlugin&) = delete;
  NgnProxyPlugin& operator=(const NgnProxyPlugin&) = delete;

  uint64_t getId() const { return mId; }
  // The table key of the plug-in: the whole id (ids above 32 bits stay
  // apart).
  uint64_t getIdAsNumber() const { return mId; }
  bool isValid() const { return mValid.load(); }
  bool isStarted() const { return mStarted.load(); }
  bool isPaused() const { return mPaused.load(); }
  bool isPrepared() const { return mPrepared.load(); }

  // The stack destroyed the plug-in: detach from it. Subclasses detach
  // their callbacks first and then call this.
  virtual void makeInvalidate();

 protected:
  NgnProxyPlugin(uint64_t id, ProxyPlugin* plugin);

  // Runs `f` with the stack plug-in while it is valid; false otherwise.
  template <class F>
  bool withPlugin(F&& f) {
    std::lock_guard lock(pluginMutex_);
    if (!mPlugin) return false;
    f(mPlugin);
    return true;
  }

  std::atomic<bool> mStarted{false}, mPaused{false}, mPrepared{false};

 private:
  const uint64_t mId;
  std::mutex pluginMutex_;
  ProxyPlugin* mPlugin;
  std::atomic<bool> mValid{true};
};
