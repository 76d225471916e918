/*
 * Keeps the process-wide audio device, made on first request, and tells registered handlers about
 * route changes. Notification walks a copy of the handler list and calls each handler with no lock
 * held, so a handler may itself add or remove handlers. Removal and notification meet in
 * HandlerEntry, whose removed and running fields are touched only under handlersMutex_.
 */
#include "platform/audio/AudioDevice.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>

#include "platform/Log.h"
#include "platform/audio/AlsaAudioDevice.h"
#include "platform/audio/NullAudioDevice.h"

namespace platform::audio {

namespace {
std::mutex gSharedMutex;
std::shared_ptr<AudioDevice> gShared;

// ITULVEX_AUDIO=alsa (or alsa:<pcm>) asks for real playback; anything else,
// or a device that cannot be opened, gives the silent one.
std::shared_ptr<AudioDevice> makeDefaultDevice() {
  const char* choice = std::getenv("ITULVEX_AUDIO");
  if (choice && std::strncmp(choice, "alsa", 4) == 0) {
#ifdef ITULVEX_HAVE_ALSA
    // "alsa:hw:0" gives "hw:0", plain "alsa" gives "default". Index 4 exists because the prefix
    // matched; it is at least the closing zero.
    std::string pcm = choice[4] == ':' ? std::string(choice + 5) : std::string("default");
    std::string error;
    if (auto device = AlsaAudioDevice::open(pcm, &error)) return device;
    platform::log::line("audio: " + error + "; sounds are silent");
#else
    platform::log::line("audio: built without ALSA; sounds are silent");
#endif
  }
  return std::make_shared<NullAudioDevice>();
}

}  // namespace

std::shared_ptr<AudioDevice> AudioDevice::shared() {
  std::lock_guard<std::mutex> guard(gSharedMutex);
  // Made under the lock, so callers racing for the first use get the same device. After
  // setShared(nullptr) the next call comes here again.
  if (!gShared) gShared = makeDefaultDevice();
  return gShared;
}

void AudioDevice::setShared(std::shared_ptr<AudioDevice> device) {
  std::lock_guard<std::mutex> guard(gSharedMutex);
  gShared = std::move(device);
}

struct AudioDevice::HandlerEntry {
  uint64_t token = 0;
  RouteChangeHandler handler;
  bool removed = false;
  // A thread appears once for each call it is in, as a handler may cause another notification.
  std::vector<std::thread::id> running;  // threads inside the handler now
};

uint64_t AudioDevice::addRouteChangeHandler(RouteChangeHandler handler) {
  std::lock_guard<std::mutex> guard(handlersMutex_);
  uint64_t token = nextToken_++;
  auto entry = std::make_shared<HandlerEntry>();
  entry->token = token;
  entry->handler = std::move(handler);
  handlers_.push_back(std::move(entry));
  return token;
}

void AudioDevice::removeRouteChangeHandler(uint64_t token) {
  std::unique_lock<std::mutex> guard(handlersMutex_);
  std::shared_ptr<HandlerEntry> entry;
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if ((*it)->token == token) {
      entry = *it;
      handlers_.erase(it);
      break;
    }
  }
  if (!entry) return;
  entry->removed = true;
  const auto self = std::this_thread::get_id();
  // Waits until no other thread is inside the handler. The caller's own entries do not count, or a
  // handler removing itself would wait forever.
  handlerDone_.wait(guard, [&] {
    return std::all_of(entry->running.begin(), entry->running.end(), [&](auto id) { return id == self; });
  });
}

void AudioDevice::notifyRouteChange(const Route& route, RouteChangeReason reason) {
  std::vector<std::shared_ptr<HandlerEntry>> entries;
  {
    std::lock_guard<std::mutex> guard(handlersMutex_);
    entries = handlers_;
  }
  const auto self = std::this_thread::get_id();
  for (const auto& entry : entries) {
    {
      std::lock_guard<std::mutex> guard(handlersMutex_);
      // Check and mark share one lock: a removal either prevents this call or sees it running and
      // waits.
      if (entry->removed) continue;
      entry->running.push_back(self);
    }
    entry->handler(route, reason);
    {
      std::lock_guard<std::mutex> guard(handlersMutex_);
      // Takes out one mark only, so an outer call on the same thread stays recorded.
      entry->running.erase(std::find(entry->running.begin(), entry->running.end(), self));
    }
    handlerDone_.notify_all();
  }
}

}  // namespace platform::audio
