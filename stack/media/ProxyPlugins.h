// The binding layer's proxy plug-ins: the producers and consumers of a
// call's media sessions as the application sees them, and the registry that
// numbers them and tells the application when one is made or destroyed.
//
// A media session makes its plug-ins with ProxyPluginMgr::make<T>(), which
// registers the finished object and then calls the registry's callback
// (OnPluginCreated); dropping the returned pointer first calls
// OnPluginDestroyed, then unregisters and deletes the plug-in. So the
// callback always sees whole objects.
//
// Video frames: the application pushes raw camera frames into a
// ProxyVideoProducer (push) or ready RTP payloads (send); the video session
// takes them through the sinks it installs. The video session hands each
// decoded picture to its ProxyVideoConsumer (consume), which passes it to the
// application's callback or copies it into the application's buffer.
//
// Threads: every operation may be called from any thread. Plug-in callbacks
// run on the thread of the media event (session threads, decoder thread);
// the registry's callback runs on the thread that makes or drops a plug-in,
// never with a registry lock held.
// Ownership: a plug-in is owned by the media session that made it
// (ProxyPluginMgr::Ptr); dropping that pointer unregisters and deletes it. The
// registry is one per process, from createInstance to exit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Plug-in kinds of the registry.
enum twrap_proxy_plugin_type_t {
  twrap_proxy_plugin_audio_producer = 0,
  twrap_proxy_plugin_video_producer = 1,
  twrap_proxy_plugin_audio_consumer = 2,
  twrap_proxy_plugin_video_consumer = 3,
};

// Raw picture formats of the video plug-ins.
enum tmedia_chroma_t {
  tmedia_chroma_none = 0,
  tmedia_chroma_rgb24 = 1,
  tmedia_chroma_bgr24 = 2,
  tmedia_chroma_rgb32 = 3,  // 32-bit, BGRA bytes in memory
  tmedia_chroma_rgb565le = 4,
  tmedia_chroma_rgb565be = 5,
  tmedia_chroma_nv12 = 6,  // Y plane, then interleaved Cb/Cr at half size
  tmedia_chroma_nv21 = 7,
  tmedia_chroma_yuv422p = 8,
  tmedia_chroma_uyvy422 = 9,  // packed 4:2:2
  tmedia_chroma_yuyv422 = 10,
  tmedia_chroma_yuv420p = 11,  // I420
};

// Bytes of one picture of `width` x `height` in `chroma` (odd sizes round
// the chroma planes up); 0 for an unknown format.
size_t tmedia_chroma_size(tmedia_chroma_t chroma, int width, int height);

class ProxyPlugin {
 public:
  virtual ~ProxyPlugin();
  ProxyPlugin(const ProxyPlugin&) = delete;
  ProxyPlugin& operator=(const ProxyPlugin&) = delete;

  uint64_t getId() const { return id_; }
  twrap_proxy_plugin_type_t getType() const { return type_; }

 protected:
  explicit ProxyPlugin(twrap_proxy_plugin_type_t type);

 private:
  uint64_t id_;
  twrap_proxy_plugin_type_t type_;
};

// The application's view of the registry.
class ProxyPluginMgrCallback {
 public:
  virtual ~ProxyPluginMgrCallback() = default;
  // 0 on success, -1 on failure (logged by the registry, nothing retried).
  virtual int OnPluginCreated(uint64_t id, twrap_proxy_plugin_type_t type) = 0;
  virtual int OnPluginDestroyed(uint64_t id, twrap_proxy_plugin_type_t type) = 0;
};

class ProxyPluginMgr {
 public:
  // Drops a plug-in made by make(): OnPluginDestroyed, unregister, delete.
  struct Release {
    void operator()(ProxyPlugin* plugin) const;
  };
  template <class T>
  using Ptr = std::unique_ptr<T, Release>;

  // Creates the process's registry bound to `callback` (not owned), or
  // rebinds the existing one. Never null.
  static ProxyPluginMgr* createInstance(ProxyPluginMgrCallback* callback);
  // The registry, null before createInstance.
  static ProxyPluginMgr* getInstance();

  // The plug-in of that id if it is of that kind, else null. The pointer is
  // valid until OnPluginDestroyed for that id has returned.
  ProxyPlugin* findPlugin(uint64_t id);
  class ProxyVideoProducer* findVideoProducer(uint64_t id);
  class ProxyVideoConsumer* findVideoConsumer(uint64_t id);

  // Makes a plug-in, registers it and announces it (when a registry exists).
  template <class T, class... Args>
  static Ptr<T> make(Args&&... args) {
    Ptr<T> plugin(new T(std::forward<Args>(args)...));
    announce(plugin.get());
    return plugin;
  }

  // Number of plug-ins alive (tests).
  static size_t count();
  // The next id handed out (tests: ids above 32 bits).
  static void setNextIdForTesting(uint64_t id);

 private:
  friend class ProxyPlugin;
  static uint64_t nextId();
  static void announce(ProxyPlugin* plugin);
  static void withdraw(ProxyPlugin* plugin);

  std::atomic<ProxyPluginMgrCallback*> callback_{nullptr};
};

// Audio plug-ins: the stack keeps its own audio devices, so these only give
// the audio session's producer and consumer an identity.
class ProxyAudioProducer : public ProxyPlugin {
 public:
  ProxyAudioProducer() : ProxyPlugin(twrap_proxy_plugin_audio_producer) {}
};
class ProxyAudioConsumer : public ProxyPlugin {
 public:
  ProxyAudioConsumer() : ProxyPlugin(twrap_proxy_plugin_audio_consumer) {}
};

// A picture handed to a consumer callback.
class ProxyVideoFrame {
 public:
  ProxyVideoFrame(const void* buffer, unsigned size, unsigned width, unsigned height)
      : buffer_(buffer), size_(size), width_(width), height_(height) {}
  unsigned getSize() const { return size_; }
  // Copies at most `maxSize` bytes into `output`; the bytes copied.
  unsigned getContent(void* output, unsigned maxSize) const;
  const void* getBufferPtr() const { return buffer_; }
  unsigned getFrameWidth() const { return width_; }
  unsigned getFrameHeight() const { return height_; }

 private:
  const void* buffer_;
  unsigned size_, width_, height_;
};

class ProxyVideoProducerCallback {
 public:
  virtual ~ProxyVideoProducerCallback() = default;
  virtual int prepare(int width, int height, int fps) {
    (void)width, (void)height, (void)fps;
    return 0;
  }
  virtual int start() { return 0; }
  virtual int pause() { return 0; }
  virtual int stop() { return 0; }
};

class ProxyVideoProducer : public ProxyPlugin {
 public:
  // Frames pushed by the application: bytes, size. Returns 0 or negative.
  using FrameSink = std::function<int(const uint8_t* data, size_t size)>;
  // Ready RTP payloads: bytes, size, RTP duration after a marker, marker.
  // Returns 1 when the session wants a key frame, 0 when sent, negative on
  // failure.
  using PacketSink = std::function<int(const uint8_t* data, size_t size, unsigned duration, bool marker)>;

  ProxyVideoProducer();
  ~ProxyVideoProducer() override;

  // Video sessions made afterwards take their frames from proxy producers
  // (the application's camera). Always true.
  static bool registerPlugin();
  static bool isRegistered();
  static void setDefaultChroma(tmedia_chroma_t chroma);
  static tmedia_chroma_t getDefaultChroma();

  // The application side (not owned; null detaches). Detaching waits for a
  // callback running on another thread.
  void setCallback(ProxyVideoProducerCallback* callback);

  // Size and format of the frames the application will push.
  bool setActualCameraOutputSize(unsigned width, unsigned height);
  bool setChroma(tmedia_chroma_t chroma);
  int getRotation() const { return rotation_.load(); }
  bool setRotation(int degrees);
  bool getMirror() const { return mirror_.load(); }
  bool setMirror(bool mirror);
  // One raw frame for the encoder path; -1 while not started (refused),
  // else the sink's result.
  int push(const void* buffer, unsigned size);
  // One ready RTP payload for the raw-packet path (see PacketSink).
  int send(const void* buffer, unsigned size, unsigned duration, bool marker);

  // The media side.
  void setFrameSink(FrameSink sink);
  void setPacketSink(PacketSink sink);
  unsigned actualWidth() const { return width_.load(); }
  unsigned actualHeight() const { return height_.load(); }
  tmedia_chroma_t chroma() const { return chroma_.load(); }
  int prepare(int width, int height, int fps);
  int start();
  int pause();
  int stop();
  bool started() const { return started_.load(); }

 private:
  template <class F>
  int withCallback(F&& f);

  std::mutex callbackMutex_;  // held while a callback runs
  ProxyVideoProducerCallback* callback_ = nullptr;
  std::mutex sinkMutex_;
  FrameSink frameSink_;
  PacketSink packetSink_;
  std::atomic<unsigned> width_{0}, height_{0};
  std::atomic<tmedia_chroma_t> chroma_;
  std::atomic<int> rotation_{0};
  std::atomic<bool> mirror_{false};
  std::atomic<bool> started_{false};
};

class ProxyVideoConsumerCallback {
 public:
  virtual ~ProxyVideoConsumerCallback() = default;
  virtual int prepare(int width, int height, int fps) {
    (void)width, (void)height, (void)fps;
    return 0;
  }
  virtual int consume(const ProxyVideoFrame* frame) {
    (void)frame;
    return 0;
  }
  virtual int bufferCopied(unsigned copiedSize, unsigned availableSize) {
    (void)copiedSize, (void)availableSize;
    return 0;
  }
  virtual int start() { return 0; }
  virtual int pause() { return 0; }
  virtual int stop() { return 0; }
};

class ProxyVideoConsumer : public ProxyPlugin {
 public:
  ProxyVideoConsumer();
  ~ProxyVideoConsumer() override;

  // Video sessions made afterwards hand their pictures to proxy consumers.
  static bool registerPlugin();
  static bool isRegistered();
  static void setDefaultChroma(tmedia_chroma_t chroma);
  static tmedia_chroma_t getDefaultChroma();
  static void setDefaultAutoResizeDisplay(bool autoResize);
  static bool getDefaultAutoResizeDisplay();

  void setCallback(ProxyVideoConsumerCallback* callback);

  // The size pictures are delivered at; with auto-resize it follows the
  // decoded size.
  bool setDisplaySize(unsigned width, unsigned height);
  unsigned getDisplayWidth() const { return displayWidth_.load(); }
  unsigned getDisplayHeight() const { return displayHeight_.load(); }
  unsigned getDecodedWidth() const { return decodedWidth_.load(); }
  unsigned getDecodedHeight() const { return decodedHeight_.load(); }
  bool setAutoResizeDisplay(bool autoResize);
  bool getAutoResizeDisplay() const { return autoResize_.load(); }
  // With a buffer, pictures are copied into it and bufferCopied is called
  // instead of consume. The buffer must outlive the setting (null clears).
  bool setConsumeBuffer(void* buffer, unsigned size);
  tmedia_chroma_t chroma() const { return chroma_.load(); }

  // The media side.
  int prepare(int width, int height, int fps);
  int start();
  int pause();
  int stop();
  bool started() const { return started_.load(); }
  // One decoded picture of `width` x `height` in chroma(); the callback's
  // result, or 0 without a callback.
  int consume(const void* picture, size_t size, unsigned width, unsigned height);

 private:
  std::mutex callbackMutex_;
  ProxyVideoConsumerCallback* callback_ = nullptr;
  void* consumeBuffer_ = nullptr;
  unsigned consumeBufferSize_ = 0;
  std::atomic<unsigned> displayWidth_{0}, displayHeight_{0};
  std::atomic<unsigned> decodedWidth_{0}, decodedHeight_{0};
  std::atomic<bool> autoResize_;
  std::atomic<tmedia_chroma_t> chroma_;
  std::atomic<bool> started_{false};
};
