#include "stack/media/Codec.h"
#include "stack/media/PluginList.h"

namespace media::codec_registry {

namespace {
// Built on first use: plug-ins register from static initialisers.
PluginList<CodecPlugin>& plugins() {
  static PluginList<CodecPlugin> list;
  return list;
}
}  // namespace

int add(const CodecPlugin* plugin, int priority) { return plugins().add(plugin, priority); }
int remove(const CodecPlugin* plugin) { return plugins().remove(plugin); }
bool contains(const CodecPlugin* plugin) { return plugins().contains(plugin); }
std::vector<const CodecPlugin*> all() { return plugins().all(); }
void clear() { plugins().clear(); }

}  // namespace media::codec_registry
