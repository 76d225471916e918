/*
 * Sets the media layer up once, then follows the stack's plug-ins through the registry callback.
 * On creation the callback looks the stack object up by id, wraps it in a proxy of the matching
 * kind and stores that in the table; on destruction it takes the proxy out of the table and
 * invalidates it. Lookups hand out shared pointers, so a proxy found earlier can outlive its table
 * entry and must be checked with isValid. Work that may wait for a stack callback is kept outside
 * the table's lock.
 */
#include "engine/media/NgnProxyPluginMgr.h"

#include <mutex>

#include "engine/media/NgnProxyVideoConsumer.h"
#include "engine/media/NgnProxyVideoProducer.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/media/MediaSessionMgr.h"

namespace {

constexpr char kTag[] = "NgnProxyPluginMgr///: ";

struct PluginTable {
  std::mutex mutex;
  std::map<uint64_t, std::shared_ptr<NgnProxyPlugin>> plugins;
};

// Allocated on first use and never freed, so no static destructor can take the table away from a
// stack thread that is still running at process exit.
PluginTable& table() {
  static PluginTable* t = new PluginTable();
  return *t;
}

_NgnProxyPluginMgrCallback* callback() {
  static _NgnProxyPluginMgrCallback* c = new _NgnProxyPluginMgrCallback();
  return c;
}

bool proxied(twrap_proxy_plugin_type_t type) {
  return type == twrap_proxy_plugin_video_producer || type == twrap_proxy_plugin_video_consumer;
}

}  // namespace

int NgnProxyPluginMgr::initialize() {
  static std::once_flag once;
  // Callers that arrive while the set-up is running wait here until it has finished, so none
  // returns with the defaults half applied.
  std::call_once(once, [] {
    ProxyVideoConsumer::setDefaultChroma(tmedia_chroma_rgb32);
    ProxyVideoConsumer::setDefaultAutoResizeDisplay(true);
    ProxyVideoProducer::setDefaultChroma(tmedia_chroma_nv12);
    ProxyVideoProducer::registerPlugin();
    ProxyVideoConsumer::registerPlugin();
    if (!ProxyPluginMgr::getInstance()) ProxyPluginMgr::createInstance(callback());
    MediaSessionMgr::defaultsSetBandwidthLevel(3);
    MediaSessionMgr::defaultsSetNoiseSuppEnabled(true);
    MediaSessionMgr::defaultsSetVadEnabled(false);
    MediaSessionMgr::defaultsSetAgcEnabled(false);
    MediaSessionMgr::defaultsSetEchoSuppEnabled(false);
    // The stack sets up its codecs and audio session itself before its
    // first start.
  });
  return 0;
}

std::map<uint64_t, std::shared_ptr<NgnProxyPlugin>> NgnProxyPluginMgr::getAllPlugins() {
  std::lock_guard lock(table().mutex);
  // The copy shares ownership of the proxies, so the caller can walk it without the lock while
  // plug-ins come and go.
  return table().plugins;
}

std::shared_ptr<NgnProxyPlugin> NgnProxyPluginMgr::getProxyPluginWithId(uint64_t id) {
  std::lock_guard lock(table().mutex);
  auto it = table().plugins.find(id);
  return it == table().plugins.end() ? nullptr : it->second;
}

int _NgnProxyPluginMgrCallback::OnPluginCreated(uint64_t id, twrap_proxy_plugin_type_t type) {
  platform::log::taggedf(kTag, "OnPluginCreated(%lld,%d)", static_cast<long long>(id), static_cast<int>(type));
  ProxyPluginMgr* registry = ProxyPluginMgr::getInstance();
  if (!registry) {
    ngnLogError("OnPluginCreated", __FILE__, __LINE__, "Media engine not initialized");
    return -1;
  }
  std::shared_ptr<NgnProxyPlugin> proxy;
  if (type == twrap_proxy_plugin_video_consumer) {
    // An id the registry does not know leaves proxy null: nothing is stored and the result is
    // still 0.
    if (ProxyVideoConsumer* consumer = registry->findVideoConsumer(id)) {
      proxy = NgnProxyVideoConsumer::initWithId(id, consumer);
    }
  } else if (type == twrap_proxy_plugin_video_producer) {
    if (ProxyVideoProducer* producer = registry->findVideoProducer(id)) {
      proxy = NgnProxyVideoProducer::initWithId(id, producer);
    }
  } else {
    platform::log::taggedf(kTag, "Invalid Plugin type");
    return -1;
  }
  if (proxy) {
    // Declared before the lock so that it is destroyed after the unlock. If this was the last
    // reference to an older proxy with the same id, its destructor detaches a callback and may
    // wait for one that is running, which must not happen with the table locked.
    std::shared_ptr<NgnProxyPlugin> replaced;
    std::lock_guard lock(table().mutex);
    // For a new id the subscript first creates an empty entry, so replaced is simply null.
    replaced = std::move(table().plugins[id]);
    table().plugins[id] = std::move(proxy);
  }
  return 0;
}

int _NgnProxyPluginMgrCallback::OnPluginDestroyed(uint64_t id, twrap_proxy_plugin_type_t type) {
  platform::log::taggedf(kTag, "OnPluginDestroyed(%lld,%d)", static_cast<long long>(id), static_cast<int>(type));
  if (!proxied(type)) {
    platform::log::taggedf(kTag, "Invalid Plugin type");
    return -1;
  }
  std::shared_ptr<NgnProxyPlugin> proxy;
  {
    // The entry goes before the proxy is invalidated, so from here on a lookup by this id returns
    // null rather than a proxy about to be detached. A second call for the same id finds nothing
    // and returns -1.
    std::lock_guard lock(table().mutex);
    auto it = table().plugins.find(id);
    if (it != table().plugins.end()) {
      proxy = std::move(it->second);
      table().plugins.erase(it);
    }
  }
  if (!proxy) {
    platform::log::taggedf(kTag, "Failed to find plugin");
    return -1;
  }
  // Outside the table's lock: invalidation waits for a running callback.
  proxy->makeInvalidate();
  return 0;
}
