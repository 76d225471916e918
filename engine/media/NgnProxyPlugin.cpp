/*
 * Keeps a plug-in's id and drops its pointer under the lock that withPlugin takes, so invalidation
 * waits for a forward in progress.
 */
#include "engine/media/NgnProxyPlugin.h"

NgnProxyPlugin::NgnProxyPlugin(uint64_t id, ProxyPlugin* plugin) : mId(id), mPlugin(plugin) {}

NgnProxyPlugin::~NgnProxyPlugin() = default;

void NgnProxyPlugin::makeInvalidate() {
  std::lock_guard lock(pluginMutex_);
  mPlugin = nullptr;
  mValid = false;
}
