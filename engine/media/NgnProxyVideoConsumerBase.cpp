/*
 * Connects the stack's consumer to a concrete consumer through a small callback object that
 * forwards each call to its owner. A subclass attaches the callback at the end of its constructor
 * and invalidates in its destructor, so the virtual methods are reached only while the subclass
 * part exists. Invalidation first drops the plug-in pointer and then detaches the callback. The
 * start, pause and stop handlers only record state.
 */
#include "engine/media/NgnProxyVideoConsumerBase.h"

#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/media/ProxyPlugins.h"

// What the stack calls, forwarded to the consumer.
class NgnProxyVideoConsumerBase::Callback : public ProxyVideoConsumerCallback {
 public:
  explicit Callback(NgnProxyVideoConsumerBase* owner) : owner_(owner) {}
  int prepare(int width, int height, int fps) override { return owner_->prepareWithWidth(width, height, fps); }
  int consume(const ProxyVideoFrame* frame) override {
    if (!frame) {
      NGN_ERROR("Invalid parameter");
      return -1;
    }
    return owner_->consumeFrame(frame);
  }
  int bufferCopied(unsigned copiedSize, unsigned availableSize) override {
    return owner_->bufferCopiedWithSize(copiedSize, availableSize);
  }
  int start() override { return owner_->start(); }
  int pause() override { return owner_->pause(); }
  int stop() override { return owner_->stop(); }

 private:
  // A plain pointer is enough: the owner holds this object and detaches it before letting it go.
  NgnProxyVideoConsumerBase* owner_;
};

NgnProxyVideoConsumerBase::NgnProxyVideoConsumerBase(uint64_t id, ProxyVideoConsumer* consumer, const char* tag)
    : NgnProxyPlugin(id, consumer), tag_(tag), _mConsumer(consumer), _mCallback(std::make_unique<Callback>(this)) {}

// Subclass destructors have already invalidated; this repeat finds the callback detached and does
// not touch the stack's consumer again.
NgnProxyVideoConsumerBase::~NgnProxyVideoConsumerBase() { makeInvalidate(); }

void NgnProxyVideoConsumerBase::attachCallback() {
  if (_mConsumer) {
    _mConsumer->setCallback(_mCallback.get());
    callbackAttached_ = true;
  }
}

void NgnProxyVideoConsumerBase::makeInvalidate() {
  NgnProxyPlugin::makeInvalidate();
  // Not under the plug-in lock: detaching waits for a callback that is
  // running on the decoding thread.
  if (callbackAttached_.exchange(false)) _mConsumer->setCallback(nullptr);
}

int NgnProxyVideoConsumerBase::start() {
  platform::log::taggedf(tag_, "start()\n");
  mStarted = true;
  return 0;
}

int NgnProxyVideoConsumerBase::pause() {
  platform::log::taggedf(tag_, "pause()\n");
  mPaused = true;
  return 0;
}

int NgnProxyVideoConsumerBase::stop() {
  platform::log::taggedf(tag_, "stop()\n");
  mStarted = false;
  return 0;
}
