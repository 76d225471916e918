#include "engine/media/NgnProxyVideoConsumer.h"

#include "stack/media/ProxyPlugins.h"

// What the stack tells the consumer: prepared, started, paused, stopped.
class NgnProxyVideoConsumer::Callback : public ProxyVideoConsumerCallback {
 public:
  explicit Callback(NgnProxyVideoConsumer* owner) : owner_(owner) {}
  int prepare(int, int, int) override {
    owner_->mPrepared = true;
    return 0;
  }
  int start() override {
    owner_->mStarted = true;
    return 0;
  }
  int pause() override {
    owner_->mPaused = true;
    return 0;
  }
  int stop() override {
    owner_->mStarted = false;
    return 0;
  }

 private:
  NgnProxyVideoConsumer* owner_;
};

NgnProxyVideoConsumer::NgnProxyVideoConsumer(uint64_t id, ProxyVideoConsumer* consumer)
    : NgnProxyPlugin(id, consumer), _mConsumer(consumer), _mCallback(std::make_unique<Callback>(this)) {
  if (_mConsumer) _mConsumer->setCallback(_mCallback.get());
}

std::shared_ptr<NgnProxyVideoConsumer> NgnProxyVideoConsumer::initWithId(uint64_t id, ProxyVideoConsumer* consumer) {
  return std::shared_ptr<NgnProxyVideoConsumer>(new NgnProxyVideoConsumer(id, consumer));
}

NgnProxyVideoConsumer::~NgnProxyVideoConsumer() { makeInvalidate(); }

void NgnProxyVideoConsumer::makeInvalidate() {
  withPlugin([this](ProxyPlugin*) {
    if (_mConsumer) _mConsumer->setCallback(nullptr);
  });
  NgnProxyPlugin::makeInvalidate();
}

void NgnProxyVideoConsumer::setDisplay(std::shared_ptr<platform::ui::View> view) {
  std::lock_guard lock(viewMutex_);
  mDisplay = std::move(view);
}

std::shared_ptr<platform::ui::View> NgnProxyVideoConsumer::display() const {
  std::lock_guard lock(viewMutex_);
  return mDisplay;
}
