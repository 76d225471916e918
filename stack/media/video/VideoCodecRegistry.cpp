#include <algorithm>
#include <mutex>

#include "stack/media/video/VideoCodec.h"

namespace media::video_codec_registry {

namespace {
std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::vector<const VideoCodecPlugin*>& list() {
  static std::vector<const VideoCodecPlugin*> l;
  return l;
}
}  // namespace

int add(const VideoCodecPlugin* plugin, int priority) {
  if (!plugin) return -1;
  std::lock_guard<std::mutex> lock(mutex());
  auto& l = list();
  l.erase(std::remove(l.begin(), l.end(), plugin), l.end());
  size_t at = priority < 0 ? l.size() : std::min<size_t>(static_cast<size_t>(priority), l.size());
  l.insert(l.begin() + static_cast<long>(at), plugin);
  return 0;
}

int remove(const VideoCodecPlugin* plugin) {
  std::lock_guard<std::mutex> lock(mutex());
  auto& l = list();
  auto it = std::find(l.begin(), l.end(), plugin);
  if (it == l.end()) return -1;
  l.erase(it);
  return 0;
}

bool contains(const VideoCodecPlugin* plugin) {
  std::lock_guard<std::mutex> lock(mutex());
  auto& l = list();
  return std::find(l.begin(), l.end(), plugin) != l.end();
}

std::vector<const VideoCodecPlugin*> all() {
  std::lock_guard<std::mutex> lock(mutex());
  return list();
}

void clear() {
  std::lock_guard<std::mutex> lock(mutex());
  list().clear();
}

}  // namespace media::video_codec_registry
