// The application side of the stack's proxy plug-in registry: the one-time
// set-up of the media layer's proxy video plug-ins and defaults, the
// registry callback that makes an application-side proxy for every video
// producer (type 1) and consumer (type 3) the stack creates, and the
// process-wide table from plug-in id to that proxy, through which a call
// finds its camera producer and video consumer.
//
// The table is keyed by the whole 64-bit id, so two plug-ins whose ids
// differ only above bit 31 never replace each other.
//
// Threads: the registry calls OnPluginCreated/OnPluginDestroyed on the
// stack's threads; the lookups run on any thread. The table is guarded by
// its own lock, never held while the stack or a proxy is called.
// Ownership: not instantiated (class operations); the table and the registry
// callback live for the process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "stack/media/ProxyPlugins.h"

class NgnProxyPlugin;

class NgnProxyPluginMgr {
 public:
  // Proxy video plug-ins registered in place of the stack's own, their frame
  // formats (consumer 32-bit RGB with automatic resizing, producer NV12),
  // the registry bound to our callback and the media defaults. Runs once per
  // process; later calls change nothing. 0.
  static int initialize();
  // A copy of the table (id -> proxy).
  static std::map<uint64_t, std::shared_ptr<NgnProxyPlugin>> getAllPlugins();
  // The proxy of that plug-in, or null.
  static std::shared_ptr<NgnProxyPlugin> getProxyPluginWithId(uint64_t id);
};

// The registry's callback; one per process, never freed.
class _NgnProxyPluginMgrCallback : public ProxyPluginMgrCallback {
 public:
  // 0, or -1 when the registry does not exist or the type is not 1 or 3.
  int OnPluginCreated(uint64_t id, twrap_proxy_plugin_type_t type) override;
  // 0, or -1 for another type or an id that is not in the table.
  int OnPluginDestroyed(uint64_t id, twrap_proxy_plugin_type_t type) override;
};
