// The proxy plug-in registry and the video plug-ins' hand-over between the
// application and the media side.
#include <gtest/gtest.h>

#include <vector>

#include "stack/media/ProxyPlugins.h"

namespace {

// Keeps the announcements in the order they came. Both callbacks look the plug-in up in the
// registry from inside the announcement, so the registry has to answer lookups while it is
// announcing.
struct Recorder : ProxyPluginMgrCallback {
  std::vector<std::pair<uint64_t, int>> created, destroyed;
  // What the registry could find while announcing: the object must be whole.
  bool foundProducer = false;
  int OnPluginCreated(uint64_t id, twrap_proxy_plugin_type_t type) override {
    created.emplace_back(id, type);
    if (type == twrap_proxy_plugin_video_producer) {
      foundProducer = ProxyPluginMgr::getInstance()->findVideoProducer(id) != nullptr;
    }
    return 0;
  }
  int OnPluginDestroyed(uint64_t id, twrap_proxy_plugin_type_t type) override {
    destroyed.emplace_back(id, type);
    // Still findable while the application detaches.
    EXPECT_NE(ProxyPluginMgr::getInstance()->findPlugin(id), nullptr);
    return 0;
  }
};

// Records the two ways a picture reaches the application: consume() hands over a frame when no
// buffer has been set, bufferCopied() reports how much went into the application's own buffer.
struct ConsumerSide : ProxyVideoConsumerCallback {
  std::vector<unsigned> sizes;
  std::vector<std::pair<unsigned, unsigned>> copies;
  int consume(const ProxyVideoFrame* frame) override {
    sizes.push_back(frame->getSize());
    return 0;
  }
  int bufferCopied(unsigned copied, unsigned available) override {
    copies.emplace_back(copied, available);
    return 0;
  }
};

TEST(ProxyPlugins, RegistryAnnouncesWholePluginsAndFindsThemByKind) {
  Recorder recorder;
  ProxyPluginMgr* mgr = ProxyPluginMgr::createInstance(&recorder);
  ASSERT_EQ(mgr, ProxyPluginMgr::getInstance());
  // The registry is shared by the whole process, so the counts are compared with this starting
  // value and not with zero.
  size_t before = ProxyPluginMgr::count();
  uint64_t producerId = 0, consumerId = 0;
  {
    // The registry does not keep plug-ins alive. Leaving this scope drops the last references,
    // which announces the destruction and takes both ids out of the registry.
    auto producer = ProxyPluginMgr::make<ProxyVideoProducer>();
    auto consumer = ProxyPluginMgr::make<ProxyVideoConsumer>();
    producerId = producer->getId();
    consumerId = consumer->getId();
    EXPECT_TRUE(recorder.foundProducer);
    EXPECT_EQ(mgr->findVideoProducer(producerId), producer.get());
    EXPECT_EQ(mgr->findVideoConsumer(producerId), nullptr);  // wrong kind
    EXPECT_EQ(mgr->findVideoConsumer(consumerId), consumer.get());
    EXPECT_EQ(ProxyPluginMgr::count(), before + 2);
  }
  EXPECT_EQ(ProxyPluginMgr::count(), before);
  EXPECT_EQ(mgr->findPlugin(producerId), nullptr);
  ASSERT_EQ(recorder.created.size(), 2u);
  ASSERT_EQ(recorder.destroyed.size(), 2u);
  // The numbers are the values of the plug-in types, 1 for the video producer and 3 for the video
  // consumer, in the order the two were made.
  EXPECT_EQ(recorder.created[0], std::make_pair(producerId, 1));
  EXPECT_EQ(recorder.created[1], std::make_pair(consumerId, 3));
  // The recorder is a local of this test, so the registry must let go of it before it is
  // destroyed; later tests make plug-ins too.
  ProxyPluginMgr::createInstance(nullptr);
}

TEST(ProxyPlugins, IdsKeepTheirHighBits) {
  // The two ids, 4294967301 and 5, have the same low 32 bits. If an id were cut to 32 bits
  // anywhere on its way, both would become 5 and one lookup would find the wrong producer.
  ProxyPluginMgr::setNextIdForTesting((1ULL << 32) + 5);
  auto a = ProxyPluginMgr::make<ProxyVideoProducer>();
  ProxyPluginMgr::setNextIdForTesting(5);
  auto b = ProxyPluginMgr::make<ProxyVideoProducer>();
  EXPECT_EQ(a->getId(), (1ULL << 32) + 5);
  EXPECT_EQ(b->getId(), 5u);
  ProxyPluginMgr* mgr = ProxyPluginMgr::createInstance(nullptr);
  EXPECT_EQ(mgr->findVideoProducer(a->getId()), a.get());
  EXPECT_EQ(mgr->findVideoProducer(b->getId()), b.get());
  // Moves the counter, shared by the process, well past the low ids used here, so that plug-ins
  // made later do not count on from 5.
  ProxyPluginMgr::setNextIdForTesting(1000);
}

TEST(ProxyPlugins, ProducerRefusesFramesUntilStarted) {
  auto producer = ProxyPluginMgr::make<ProxyVideoProducer>();
  std::vector<size_t> frames;
  std::vector<std::pair<unsigned, bool>> packets;
  producer->setFrameSink([&](const uint8_t*, size_t size) {
    frames.push_back(size);
    return 0;
  });
  // What a sink returns goes back to the caller: push() gives the frame sink's 0, send() gives
  // this 1, which is how the request reaches the application.
  producer->setPacketSink([&](const uint8_t*, size_t, unsigned duration, bool marker) {
    packets.emplace_back(duration, marker);
    return 1;  // the session wants a key frame
  });
  uint8_t frame[16] = {};
  EXPECT_EQ(producer->push(frame, sizeof frame), -1);
  producer->start();
  EXPECT_EQ(producer->push(frame, sizeof frame), 0);
  EXPECT_EQ(producer->push(nullptr, 4), -1);
  EXPECT_EQ(producer->send(frame, 8, 6006, true), 1);
  producer->stop();
  EXPECT_EQ(producer->push(frame, sizeof frame), -1);
  // Of the four pushes only the one with data between start() and stop() reached the sink; the
  // refused ones returned -1 without calling it.
  EXPECT_EQ(frames, std::vector<size_t>{16});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], std::make_pair(6006u, true));
}

TEST(ProxyPlugins, ConsumerFollowsDecodedSizeAndCopiesIntoTheApplicationsBuffer) {
  // A static default that applies to the whole process, so it is set before the consumer is made
  // and put back at the end of the test.
  ProxyVideoConsumer::setDefaultAutoResizeDisplay(true);
  auto consumer = ProxyPluginMgr::make<ProxyVideoConsumer>();
  ConsumerSide side;
  consumer->setCallback(&side);
  // 4 x 2 pixels of 4 bytes make 32 bytes, all set to 7 so that copied bytes can be told from the
  // zeros in the buffer.
  std::vector<uint8_t> picture(tmedia_chroma_size(tmedia_chroma_rgb32, 4, 2), 7);
  EXPECT_EQ(consumer->consume(picture.data(), picture.size(), 4, 2), 0);
  EXPECT_EQ(consumer->getDisplayWidth(), 4u);
  EXPECT_EQ(consumer->getDisplayHeight(), 2u);
  std::vector<uint8_t> buffer(10);
  // The buffer is smaller than the picture: 10 of the 32 bytes are copied and both numbers are
  // reported. This second picture does not go through consume(), so the sizes list keeps its
  // single entry.
  consumer->setConsumeBuffer(buffer.data(), static_cast<unsigned>(buffer.size()));
  consumer->consume(picture.data(), picture.size(), 4, 2);
  EXPECT_EQ(side.sizes, std::vector<unsigned>{32});
  ASSERT_EQ(side.copies.size(), 1u);
  EXPECT_EQ(side.copies[0], std::make_pair(10u, 32u));
  EXPECT_EQ(buffer[9], 7);
  // The callback object is declared after the consumer and so is destroyed before it; detaching it
  // here keeps the consumer from holding a dangling pointer.
  consumer->setCallback(nullptr);
  ProxyVideoConsumer::setDefaultAutoResizeDisplay(false);
}

TEST(ProxyPlugins, ChromaSizes) {
  // Odd sizes round the chroma up. NV12 at 5 x 3 has 15 luma bytes and 3 x 2 chroma pairs of 2
  // bytes, 27 in all; UYVY at 3 x 1 is stored as 4 pixels of 2 bytes, 8 in all. An unknown chroma
  // or a zero side gives 0.
  struct Case {
    tmedia_chroma_t chroma;
    int w, h;
    size_t bytes;
  } cases[] = {
      {tmedia_chroma_nv12, 640, 480, 460800}, {tmedia_chroma_nv12, 5, 3, 15 + 2 * 3 * 2},
      {tmedia_chroma_uyvy422, 4, 2, 16},      {tmedia_chroma_uyvy422, 3, 1, 8},
      {tmedia_chroma_rgb32, 2, 2, 16},        {tmedia_chroma_yuv420p, 176, 144, 38016},
      {tmedia_chroma_none, 4, 4, 0},          {tmedia_chroma_rgb32, 0, 4, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tmedia_chroma_size(c.chroma, c.w, c.h), c.bytes) << c.chroma << " " << c.w << "x" << c.h;
  }
}

}  // namespace
