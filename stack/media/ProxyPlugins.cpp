/*
 * Numbers the media plug-ins, tracks them by id and carries video between the application and the
 * media sessions. A plug-in takes its id in the base constructor but enters the map only through
 * announce(), once it is complete; Release tells the application first and then removes it.
 * Producers pass frames and payloads inward to sinks, while consumers pass pictures outward to a
 * callback or a buffer. In both, control calls run the application's callback under that plug-in's
 * callback mutex, so replacing the callback waits for a running one. Sizes, flags and formats are
 * atomics and need no lock.
 */
#include "stack/media/ProxyPlugins.h"

#include <cstring>
#include <map>

#include "stack/sip/StackLog.h"

namespace {

// Guards gPlugins only. It is not recursive, so it must be released before application code runs,
// since that code may call findPlugin() or count().
std::mutex gRegistryMutex;
// Holds plain pointers and owns nothing; an entry has to be erased before its plug-in's memory
// goes away.
std::map<uint64_t, ProxyPlugin*> gPlugins;
std::atomic<uint64_t> gNextId{1};
std::atomic<ProxyPluginMgr*> gInstance{nullptr};

std::atomic<bool> gProducerRegistered{false};
std::atomic<bool> gConsumerRegistered{false};
// The defaults are copied by the plug-in constructors, so a change reaches only plug-ins made
// later.
std::atomic<tmedia_chroma_t> gProducerChroma{tmedia_chroma_nv12};
std::atomic<tmedia_chroma_t> gConsumerChroma{tmedia_chroma_rgb32};
std::atomic<bool> gConsumerAutoResize{false};

}  // namespace

// Chroma planes use halved dimensions rounded up, so the last odd column or row still has its
// samples. For 5x3, cw is 3 and ch is 2: yuv420p takes 15 + 2*3*2 = 27 bytes and yuv422p, which
// halves only the width, 15 + 2*3*3 = 33. Non-positive dimensions give 0, checked before the casts
// so that a negative value cannot become a huge size_t.
size_t tmedia_chroma_size(tmedia_chroma_t chroma, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (chroma) {
    case tmedia_chroma_rgb24:
    case tmedia_chroma_bgr24:
      return w * h * 3;
    case tmedia_chroma_rgb32:
      return w * h * 4;
    case tmedia_chroma_rgb565le:
    case tmedia_chroma_rgb565be:
      return w * h * 2;
    case tmedia_chroma_nv12:
    case tmedia_chroma_nv21:
    case tmedia_chroma_yuv420p:
      return w * h + 2 * cw * ch;
    case tmedia_chroma_yuv422p:
      return w * h + 2 * cw * h;
    case tmedia_chroma_uyvy422:
    case tmedia_chroma_yuyv422:
      // Two pixels share one four-byte group, so an odd width is rounded up to a full pair: 5x3
      // gives 2 * 6 * 3 = 36 bytes.
      return 2 * (2 * cw) * h;
    case tmedia_chroma_none:
      break;
  }
  return 0;
}

// --- registry ---

ProxyPlugin::ProxyPlugin(twrap_proxy_plugin_type_t type) : id_(ProxyPluginMgr::nextId()), type_(type) {}

// Does nothing after Release, which has already withdrawn the plug-in; it removes the entry of one
// destroyed in another way.
ProxyPlugin::~ProxyPlugin() { ProxyPluginMgr::withdraw(this); }

// Returns the value before the increment, so the first id is 1. The atomic step keeps plug-ins
// made at once on several threads from sharing an id.
uint64_t ProxyPluginMgr::nextId() { return gNextId++; }

void ProxyPluginMgr::setNextIdForTesting(uint64_t id) { gNextId = id; }

size_t ProxyPluginMgr::count() {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  return gPlugins.size();
}

ProxyPluginMgr* ProxyPluginMgr::createInstance(ProxyPluginMgrCallback* callback) {
  // The registry lives for the process: plug-ins of running calls keep
  // reporting to it.
  static ProxyPluginMgr instance;
  // Set before gInstance is published, so a thread that finds the instance for the first time also
  // finds its callback. A later call swaps the callback on the same object.
  instance.callback_ = callback;
  gInstance = &instance;
  return &instance;
}

ProxyPluginMgr* ProxyPluginMgr::getInstance() { return gInstance.load(); }

ProxyPlugin* ProxyPluginMgr::findPlugin(uint64_t id) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  auto it = gPlugins.find(id);
  return it == gPlugins.end() ? nullptr : it->second;
}

// The type check is what makes the static_cast valid: the map mixes the kinds, and an id of
// another kind has to yield null.
ProxyVideoProducer* ProxyPluginMgr::findVideoProducer(uint64_t id) {
  ProxyPlugin* p = findPlugin(id);
  return p && p->getType() == twrap_proxy_plugin_video_producer ? static_cast<ProxyVideoProducer*>(p) : nullptr;
}

ProxyVideoConsumer* ProxyPluginMgr::findVideoConsumer(uint64_t id) {
  ProxyPlugin* p = findPlugin(id);
  return p && p->getType() == twrap_proxy_plugin_video_consumer ? static_cast<ProxyVideoConsumer*>(p) : nullptr;
}

// Registers before calling back, so the application can already look the id up inside
// OnPluginCreated. The inner scope ends the lock first, as such a lookup takes the same mutex.
// Without an instance or callback the plug-in is still registered, and a failing callback leaves
// it registered too.
void ProxyPluginMgr::announce(ProxyPlugin* plugin) {
  {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gPlugins[plugin->getId()] = plugin;
  }
  ProxyPluginMgr* mgr = gInstance.load();
  ProxyPluginMgrCallback* cb = mgr ? mgr->callback_.load() : nullptr;
  if (cb && cb->OnPluginCreated(plugin->getId(), plugin->getType()) != 0) {
    STACK_WARN("OnPluginCreated(%llu,%d) failed\n", static_cast<unsigned long long>(plugin->getId()),
               static_cast<int>(plugin->getType()));
  }
}

void ProxyPluginMgr::withdraw(ProxyPlugin* plugin) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  auto it = gPlugins.find(plugin->getId());
  // Compares the pointer as well as the id: if setNextIdForTesting() caused an id to be used
  // twice, destroying the older plug-in must not erase the newer one's entry.
  if (it != gPlugins.end() && it->second == plugin) gPlugins.erase(it);
}

// The order matters: during OnPluginDestroyed the plug-in is still whole and can be found by id,
// and it leaves the map before its memory is freed. The callback's result is ignored, so the
// deletion cannot be refused.
void ProxyPluginMgr::Release::operator()(ProxyPlugin* plugin) const {
  if (!plugin) return;
  ProxyPluginMgr* mgr = gInstance.load();
  ProxyPluginMgrCallback* cb = mgr ? mgr->callback_.load() : nullptr;
  if (cb) cb->OnPluginDestroyed(plugin->getId(), plugin->getType());
  withdraw(plugin);
  delete plugin;
}

unsigned ProxyVideoFrame::getContent(void* output, unsigned maxSize) const {
  if (!output || !buffer_) return 0;
  unsigned n = maxSize < size_ ? maxSize : size_;
  std::memcpy(output, buffer_, n);
  return n;
}

// --- producer ---

ProxyVideoProducer::ProxyVideoProducer()
    : ProxyPlugin(twrap_proxy_plugin_video_producer), chroma_(gProducerChroma.load()) {}

// Taking the callback mutex here makes destruction wait for a callback in progress on another
// thread. It also means a callback must not destroy its own producer.
ProxyVideoProducer::~ProxyVideoProducer() { setCallback(nullptr); }

bool ProxyVideoProducer::registerPlugin() {
  gProducerRegistered = true;
  return true;
}
bool ProxyVideoProducer::isRegistered() { return gProducerRegistered.load(); }
void ProxyVideoProducer::setDefaultChroma(tmedia_chroma_t chroma) { gProducerChroma = chroma; }
tmedia_chroma_t ProxyVideoProducer::getDefaultChroma() { return gProducerChroma.load(); }

void ProxyVideoProducer::setCallback(ProxyVideoProducerCallback* callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  callback_ = callback;
}

template <class F>
int ProxyVideoProducer::withCallback(F&& f) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  return callback_ ? f(*callback_) : 0;
}

bool ProxyVideoProducer::setActualCameraOutputSize(unsigned width, unsigned height) {
  width_ = width;
  height_ = height;
  return true;
}

bool ProxyVideoProducer::setChroma(tmedia_chroma_t chroma) {
  chroma_ = chroma;
  return true;
}

bool ProxyVideoProducer::setRotation(int degrees) {
  rotation_ = degrees;
  return true;
}

bool ProxyVideoProducer::setMirror(bool mirror) {
  mirror_ = mirror;
  return true;
}

// Waits for a push() or send() that is inside a sink. Once an empty sink has been set, the old one
// is no longer running and will not be called again, so what it captured may be released.
void ProxyVideoProducer::setFrameSink(FrameSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  frameSink_ = std::move(sink);
}

void ProxyVideoProducer::setPacketSink(PacketSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  packetSink_ = std::move(sink);
}

// The sink runs under sinkMutex_, so push() and send() on one producer take turns, and a sink must
// not install another sink on it. A null or empty frame and a missing sink give -1, just like a
// producer that is not started.
int ProxyVideoProducer::push(const void* buffer, unsigned size) {
  if (!started_ || !buffer || !size) return -1;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  return frameSink_ ? frameSink_(static_cast<const uint8_t*>(buffer), size) : -1;
}

int ProxyVideoProducer::send(const void* buffer, unsigned size, unsigned duration, bool marker) {
  if (!started_ || !buffer || !size) return -1;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  return packetSink_ ? packetSink_(static_cast<const uint8_t*>(buffer), size, duration, marker) : -1;
}

int ProxyVideoProducer::prepare(int width, int height, int fps) {
  return withCallback([&](ProxyVideoProducerCallback& cb) { return cb.prepare(width, height, fps); });
}

int ProxyVideoProducer::start() {
  // Set before the callback so that the application may push its first frame from inside start().
  // stop() clears it first for the matching reason: frames pushed during the stop callback are
  // refused. pause() leaves it alone, so pushing stays possible.
  started_ = true;
  return withCallback([](ProxyVideoProducerCallback& cb) { return cb.start(); });
}

int ProxyVideoProducer::pause() {
  return withCallback([](ProxyVideoProducerCallback& cb) { return cb.pause(); });
}

int ProxyVideoProducer::stop() {
  started_ = false;
  return withCallback([](ProxyVideoProducerCallback& cb) { return cb.stop(); });
}

// --- consumer ---

ProxyVideoConsumer::ProxyVideoConsumer()
    : ProxyPlugin(twrap_proxy_plugin_video_consumer),
      autoResize_(gConsumerAutoResize.load()),
      chroma_(gConsumerChroma.load()) {}

ProxyVideoConsumer::~ProxyVideoConsumer() { setCallback(nullptr); }

bool ProxyVideoConsumer::registerPlugin() {
  gConsumerRegistered = true;
  return true;
}
bool ProxyVideoConsumer::isRegistered() { return gConsumerRegistered.load(); }
void ProxyVideoConsumer::setDefaultChroma(tmedia_chroma_t chroma) { gConsumerChroma = chroma; }
tmedia_chroma_t ProxyVideoConsumer::getDefaultChroma() { return gConsumerChroma.load(); }
void ProxyVideoConsumer::setDefaultAutoResizeDisplay(bool autoResize) { gConsumerAutoResize = autoResize; }
bool ProxyVideoConsumer::getDefaultAutoResizeDisplay() { return gConsumerAutoResize.load(); }

void ProxyVideoConsumer::setCallback(ProxyVideoConsumerCallback* callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  callback_ = callback;
}

bool ProxyVideoConsumer::setDisplaySize(unsigned width, unsigned height) {
  displayWidth_ = width;
  displayHeight_ = height;
  return true;
}

bool ProxyVideoConsumer::setAutoResizeDisplay(bool autoResize) {
  autoResize_ = autoResize;
  return true;
}

// Shares the mutex with consume(), so when this returns no copy into the previous buffer is
// running and that buffer may be freed. For the same reason it must not be called from a consumer
// callback. A null buffer forces the size to 0.
bool ProxyVideoConsumer::setConsumeBuffer(void* buffer, unsigned size) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  consumeBuffer_ = buffer;
  consumeBufferSize_ = buffer ? size : 0;
  return true;
}

int ProxyVideoConsumer::prepare(int width, int height, int fps) {
  if (width > 0 && height > 0) {
    decodedWidth_ = static_cast<unsigned>(width);
    decodedHeight_ = static_cast<unsigned>(height);
    // A display width of 0 means no size has been chosen yet, so the decoded size is taken even
    // without auto-resize. A size set earlier by the application is otherwise kept.
    if (autoResize_ || displayWidth_ == 0) setDisplaySize(decodedWidth_, decodedHeight_);
  }
  std::lock_guard<std::mutex> lock(callbackMutex_);
  return callback_ ? callback_->prepare(width, height, fps) : 0;
}

int ProxyVideoConsumer::start() {
  started_ = true;
  std::lock_guard<std::mutex> lock(callbackMutex_);
  return callback_ ? callback_->start() : 0;
}

int ProxyVideoConsumer::pause() {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  return callback_ ? callback_->pause() : 0;
}

int ProxyVideoConsumer::stop() {
  started_ = false;
  std::lock_guard<std::mutex> lock(callbackMutex_);
  return callback_ ? callback_->stop() : 0;
}

// Updates the sizes before calling back, so the callback reads the dimensions of the picture it is
// being given. The mutex is held through the copy and the callback, which keeps both the buffer
// and the callback object in place.
int ProxyVideoConsumer::consume(const void* picture, size_t size, unsigned width, unsigned height) {
  if (!picture || !size) return -1;
  decodedWidth_ = width;
  decodedHeight_ = height;
  if (autoResize_ && (displayWidth_ != width || displayHeight_ != height)) setDisplaySize(width, height);
  std::lock_guard<std::mutex> lock(callbackMutex_);
  if (!callback_) return 0;
  if (consumeBuffer_) {
    // A short buffer gets the start of the picture, and the callback learns both sizes: 1000 bytes
    // into a 600-byte buffer reports bufferCopied(600, 1000).
    unsigned copied = static_cast<unsigned>(size < consumeBufferSize_ ? size : consumeBufferSize_);
    std::memcpy(consumeBuffer_, picture, copied);
    return callback_->bufferCopied(copied, static_cast<unsigned>(size));
  }
  // The frame lives on the stack and only points at the picture, so the callback must copy what it
  // wants to keep, for instance with getContent().
  ProxyVideoFrame frame(picture, static_cast<unsigned>(size), width, height);
  return callback_->consume(&frame);
}
