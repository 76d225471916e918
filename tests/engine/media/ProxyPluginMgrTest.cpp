// The proxy plug-in manager against the stack's registry: set-up, a proxy
// per video plug-in the stack makes, the table by whole id, invalidation
// when the stack drops a plug-in, and the refusals.
#include <gtest/gtest.h>

#include "engine/media/NgnProxyPluginMgr.h"
#include "engine/media/NgnProxyVideoConsumer.h"
#include "engine/media/NgnProxyVideoProducer.h"
#include "engine/services/impl/NgnEngine.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

class ProxyPluginMgrTest : public platform::test::PlatformTest {
 protected:
  // The later tests never call NgnProxyPluginMgr::initialize() themselves, so the engine's
  // initialization here is the only set-up that gets their plug-ins proxied.
  void SetUp() override { NgnEngine::initialize(); }
};

TEST_F(ProxyPluginMgrTest, SetUpRegistersTheProxiesOnceWithTheirFormats) {
  EXPECT_EQ(NgnProxyPluginMgr::initialize(), 0);
  ASSERT_NE(ProxyPluginMgr::getInstance(), nullptr);
  EXPECT_TRUE(ProxyVideoProducer::isRegistered());
  EXPECT_TRUE(ProxyVideoConsumer::isRegistered());
  EXPECT_EQ(ProxyVideoProducer::getDefaultChroma(), tmedia_chroma_nv12);
  EXPECT_EQ(ProxyVideoConsumer::getDefaultChroma(), tmedia_chroma_rgb32);
  EXPECT_TRUE(ProxyVideoConsumer::getDefaultAutoResizeDisplay());
  // The pointer is taken before the second initialize() so that the comparison can show a repeated
  // set-up returns 0 and keeps the same registry instead of replacing it.
  ProxyPluginMgr* registry = ProxyPluginMgr::getInstance();
  EXPECT_EQ(NgnProxyPluginMgr::initialize(), 0);
  EXPECT_EQ(ProxyPluginMgr::getInstance(), registry);
}

TEST_F(ProxyPluginMgrTest, EveryVideoPluginGetsAProxyUntilTheStackDropsIt) {
  auto producer = ProxyPluginMgr::make<ProxyVideoProducer>();
  auto consumer = ProxyPluginMgr::make<ProxyVideoConsumer>();
  auto audio = ProxyPluginMgr::make<ProxyAudioProducer>();  // not proxied
  EXPECT_TRUE(env.logContains("Invalid Plugin type"));
  // The lookup hands back the common base type, so the cast also checks that the plug-in's type
  // chose the right proxy class. A missing entry and a proxy of the wrong class both end as null
  // and stop the test at the ASSERT below.
  auto p = std::dynamic_pointer_cast<NgnProxyVideoProducer>(NgnProxyPluginMgr::getProxyPluginWithId(producer->getId()));
  auto c = std::dynamic_pointer_cast<NgnProxyVideoConsumer>(NgnProxyPluginMgr::getProxyPluginWithId(consumer->getId()));
  ASSERT_TRUE(p && c);
  EXPECT_EQ(NgnProxyPluginMgr::getProxyPluginWithId(audio->getId()), nullptr);
  EXPECT_EQ(p->getId(), producer->getId());
  EXPECT_TRUE(p->isValid());
  EXPECT_EQ(NgnProxyPluginMgr::getAllPlugins().count(consumer->getId()), 1u);

  // The stack's media calls reach the proxies.
  producer->prepare(352, 288, 15);
  producer->start();
  EXPECT_TRUE(p->isPrepared());
  EXPECT_TRUE(p->isStarted());
  consumer->start();
  EXPECT_TRUE(c->isStarted());

  // The id has to be copied out first, because reset() leaves producer empty. The proxy p is a
  // shared pointer, so it outlives its removal from the table and can still be asked whether it is
  // valid.
  uint64_t id = producer->getId();
  producer.reset();
  EXPECT_EQ(NgnProxyPluginMgr::getProxyPluginWithId(id), nullptr);
  EXPECT_FALSE(p->isValid()) << "a holder keeps an invalid proxy";
  EXPECT_TRUE(c->isValid());
  consumer.reset();
  EXPECT_FALSE(c->isValid());
}

TEST_F(ProxyPluginMgrTest, IdsThatDifferAboveBit31StayApart) {
  // The first id is 4294967301, whose low 32 bits are 5, and the second is plain 5. A table keyed
  // by a 32-bit integer would let the second proxy replace the first.
  ProxyPluginMgr::setNextIdForTesting((uint64_t{1} << 32) + 5);
  auto high = ProxyPluginMgr::make<ProxyVideoProducer>();
  ProxyPluginMgr::setNextIdForTesting(5);
  auto low = ProxyPluginMgr::make<ProxyVideoConsumer>();
  ASSERT_EQ(high->getId() & 0xffffffffu, low->getId());
  auto h = NgnProxyPluginMgr::getProxyPluginWithId(high->getId());
  auto l = NgnProxyPluginMgr::getProxyPluginWithId(low->getId());
  ASSERT_TRUE(h && l);
  EXPECT_NE(h, l);
  EXPECT_TRUE(std::dynamic_pointer_cast<NgnProxyVideoProducer>(h));
  EXPECT_TRUE(std::dynamic_pointer_cast<NgnProxyVideoConsumer>(l));
  low.reset();
  EXPECT_EQ(NgnProxyPluginMgr::getProxyPluginWithId(high->getId()), h) << "dropping one leaves the other";
  EXPECT_TRUE(h->isValid());
  // The next id is set through a static call and so is not tied to this test; it is moved away
  // from the low numbers used here.
  ProxyPluginMgr::setNextIdForTesting(1000);
}

TEST_F(ProxyPluginMgrTest, UnknownIdsAndTypesAreRefused) {
  _NgnProxyPluginMgrCallback callback;
  // The callback is driven directly, with no plug-in behind the id. The type is one that gets
  // proxies, so the refusal here comes from the table lookup and not from the type check.
  EXPECT_EQ(callback.OnPluginDestroyed(987654, twrap_proxy_plugin_video_producer), -1);
  EXPECT_TRUE(env.logContains("Failed to find plugin"));
  EXPECT_EQ(callback.OnPluginCreated(1, twrap_proxy_plugin_audio_consumer), -1);
  EXPECT_EQ(callback.OnPluginDestroyed(1, twrap_proxy_plugin_audio_consumer), -1);
  EXPECT_TRUE(env.logContains("Invalid Plugin type"));
  // An id the registry does not know is skipped without a proxy.
  EXPECT_EQ(callback.OnPluginCreated(987654, twrap_proxy_plugin_video_consumer), 0);
  // The call above returned 0 without adding an entry, so a zero result from OnPluginCreated does
  // not promise that a proxy exists.
  EXPECT_EQ(NgnProxyPluginMgr::getProxyPluginWithId(987654), nullptr);
}

}  // namespace
