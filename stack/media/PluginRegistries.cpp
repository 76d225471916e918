/*
 * Holds the process-wide jitter buffer, denoiser and resampler plug-ins behind one mutex. Jitter
 * buffers form a list in which find() takes the first match, so the earlier registration wins; the
 * other two kinds have a single slot each. Only pointers are kept, so a plug-in must outlive its
 * registration.
 */
#include <algorithm>
#include <mutex>

#include "stack/media/Plugins.h"

namespace media {

namespace {
std::mutex gMutex;
std::vector<const JitterBufferPlugin*> gJitter;
const DenoiserPlugin* gDenoiser = nullptr;
const ResamplerPlugin* gResampler = nullptr;
constexpr size_t kMaxJitterPlugins = 15;

// True when inner has no bit outside outer: 1 lies within 3, but 3 not within 1. Zero is refused,
// as it would lie within everything.
bool within(int inner, int outer) { return inner != 0 && (inner & ~outer) == 0; }

// Needs gMutex held, which lets add() use it without locking twice.
int removeWithinLocked(int mediaTypes) {
  auto it = std::find_if(gJitter.begin(), gJitter.end(), [&](auto* p) { return within(p->mediaTypes, mediaTypes); });
  if (it == gJitter.end()) return -1;
  gJitter.erase(it);
  return 0;
}
}  // namespace

namespace jitter_registry {
int add(const JitterBufferPlugin* plugin) {
  if (!plugin) return -1;
  std::lock_guard<std::mutex> lock(gMutex);
  // Comes before the size check, so a replacement still fits when 15 are held. Only one entry
  // goes: with entries for 1 and 2, adding 3 drops the first and keeps the other ahead of the new
  // one.
  removeWithinLocked(plugin->mediaTypes);
  gJitter.erase(std::remove(gJitter.begin(), gJitter.end(), plugin), gJitter.end());
  if (gJitter.size() >= kMaxJitterPlugins) return -1;
  gJitter.push_back(plugin);
  return 0;
}
int remove(const JitterBufferPlugin* plugin) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = std::find(gJitter.begin(), gJitter.end(), plugin);
  if (it == gJitter.end()) return -1;
  gJitter.erase(it);
  return 0;
}
int removeWithin(int mediaTypes) {
  std::lock_guard<std::mutex> lock(gMutex);
  return removeWithinLocked(mediaTypes);
}
const JitterBufferPlugin* find(int mediaType) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto* p : gJitter)
    if (p->mediaTypes & mediaType) return p;
  return nullptr;
}
std::vector<const JitterBufferPlugin*> all() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gJitter;
}
}  // namespace jitter_registry

namespace denoiser_registry {
int set(const DenoiserPlugin* plugin) {
  std::lock_guard<std::mutex> lock(gMutex);
  gDenoiser = plugin;
  return 0;
}
const DenoiserPlugin* get() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gDenoiser;
}
}  // namespace denoiser_registry

namespace resampler_registry {
int set(const ResamplerPlugin* plugin) {
  std::lock_guard<std::mutex> lock(gMutex);
  gResampler = plugin;
  return 0;
}
const ResamplerPlugin* get() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gResampler;
}
}  // namespace resampler_registry

}  // namespace media
