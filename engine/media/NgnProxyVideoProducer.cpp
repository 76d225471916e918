#include "engine/media/NgnProxyVideoProducer.h"

#include "stack/media/ProxyPlugins.h"

// What the stack tells the producer: prepared, started, paused, stopped.
class NgnProxyVideoProducer::Callback : public ProxyVideoProducerCallback {
 public:
  explicit Callback(NgnProxyVideoProducer* owner) : owner_(owner) {}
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
  NgnProxyVideoProducer* owner_;
};

NgnProxyVideoProducer::NgnProxyVideoProducer(uint64_t id, ProxyVideoProducer* producer)
    : NgnProxyPlugin(id, producer), _mProducer(producer), _mCallback(std::make_unique<Callback>(this)) {
  if (_mProducer) _mProducer->setCallback(_mCallback.get());
}

std::shared_ptr<NgnProxyVideoProducer> NgnProxyVideoProducer::initWithId(uint64_t id, ProxyVideoProducer* producer) {
  return std::shared_ptr<NgnProxyVideoProducer>(new NgnProxyVideoProducer(id, producer));
}

NgnProxyVideoProducer::~NgnProxyVideoProducer() { makeInvalidate(); }

void NgnProxyVideoProducer::makeInvalidate() {
  // Detaching waits for a callback running on a media thread.
  withPlugin([this](ProxyPlugin*) {
    if (_mProducer) _mProducer->setCallback(nullptr);
  });
  NgnProxyPlugin::makeInvalidate();
}

void NgnProxyVideoProducer::setPreview(std::shared_ptr<platform::ui::View> view) {
  std::lock_guard lock(viewMutex_);
  mPreview = std::move(view);
}

std::shared_ptr<platform::ui::View> NgnProxyVideoProducer::preview() const {
  std::lock_guard lock(viewMutex_);
  return mPreview;
}

void NgnProxyVideoProducer::setOrientation(int orientation) { mOrientation = orientation; }

void NgnProxyVideoProducer::toggleCamera() { mUseFrontCamera = !mUseFrontCamera.load(); }

bool NgnProxyVideoProducer::setVideoSize(int width, int height) {
  mWidthSetted = width;
  mHeightSetted = height;
  return true;
}
