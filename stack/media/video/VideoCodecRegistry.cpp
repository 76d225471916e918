/*
 * Keeps one process-wide list of video codec plug-ins; each registry call forwards to it, so order
 * and duplicates are handled by PluginList.
 */
#include "stack/media/video/VideoCodec.h"
#include "stack/media/PluginList.h"

namespace media::video_codec_registry {

namespace {
// Built on first use: plug-ins register from static initialisers.
PluginList<VideoCodecPlugin>& plugins() {
  // A namespace-scope object could still be unconstructed when another file's initialiser calls
  // add().
  static PluginList<VideoCodecPlugin> list;
  return list;
}
}  // namespace

int add(const VideoCodecPlugin* plugin, int priority) { return plugins().add(plugin, priority); }
int remove(const VideoCodecPlugin* plugin) { return plugins().remove(plugin); }
bool contains(const VideoCodecPlugin* plugin) { return plugins().contains(plugin); }
std::vector<const VideoCodecPlugin*> all() { return plugins().all(); }
void clear() { plugins().clear(); }

}  // namespace media::video_codec_registry
