/*
 * Keeps the latest reachability flags and link type in atomics, fed by a platform watch on the
 * main run loop. startListening() replaces any earlier watch and reads the state once; after that
 * the callback updates the atomics first and then posts the notification, so observers find the
 * new values. The mutex guards only the watch pointer and the host name.
 */
#include "engine/services/impl/NgnNetworkService.h"

#include "engine/services/impl/NgnNetworkEventArgs.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/net/Reachability.h"

namespace {
constexpr char kTag[] = "NgnNetworkService///: ";
constexpr char kDefaultReachabilityHost[] = "www.vantrelmore.com";
}  // namespace

NgnNetworkService::NgnNetworkService() : mReachabilityHostName(std::string(kDefaultReachabilityHost)) {}

// The watch's callback captures `this`, so it must be unscheduled before the members go away.
NgnNetworkService::~NgnNetworkService() { stopListening(); }

bool NgnNetworkService::start() {
  platform::log::linef("%sStart()", kTag);
  mNetworkType = NgnNetworkType_None;
  mNetworkReachability = 0;
  bool ok = startListening();
  mStarted = ok;
  return ok;
}

bool NgnNetworkService::stop() {
  platform::log::linef("%sStop()", kTag);
  return true;
}

int NgnNetworkService::compressFlags(uint32_t f) {
  // For example, platform flags 0x20002 (direct and reachable) become 2 + 64 = 66.
  int flags = static_cast<int>(f & 0x1f);
  if (f & platform::net::kIsLocalAddress) flags |= NgnNetworkReachability_IsLocalAddress;
  if (f & platform::net::kIsDirect) flags |= NgnNetworkReachability_IsDirect;
  return flags;
}

bool NgnNetworkService::isReachable() const {
  // Loaded once, so both bits are tested on the same snapshot.
  int flags = mNetworkReachability.load();
  return (flags & NgnNetworkReachability_Reachable) && !(flags & NgnNetworkReachability_ConnectionRequired);
}

void NgnNetworkService::onFlags(uint32_t flags) {
  mNetworkReachability = compressFlags(flags);
  mNetworkType = (flags & platform::net::kIsWWAN) ? NgnNetworkType_WWAN : NgnNetworkType_WLAN;
}

bool NgnNetworkService::startListening() {
  stopListening();
  std::string error;
  auto watch = platform::net::Reachability::forDefaultRoute(&error);
  if (!watch) {
    platform::log::linef("%scannot watch the network: %s", kTag, error.c_str());
    return false;
  }
  watch->setCallback([this](uint32_t flags) {
    onFlags(flags);
    NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnNetworkEventArgs_Name,
                                                                std::make_shared<NgnNetworkEventArgs>(0));
  });
  if (!watch->scheduleWithRunLoop(platform::RunLoop::main(), &error)) {
    platform::log::linef("%scannot watch the network: %s", kTag, error.c_str());
    return false;
  }
  // Read after scheduling, so a change between the two steps still reaches the callback.
  uint32_t flags = 0;
  if (watch->getFlags(&flags)) {
    onFlags(flags);
  } else {
    mNetworkReachability = 0;
    mNetworkType = NgnNetworkType_None;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  mReachability = std::move(watch);
  return true;
}

bool NgnNetworkService::stopListening() {
  std::unique_ptr<platform::net::Reachability> old;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Moved out under the lock but unscheduled after it is released; with no watch this does
    // nothing, so repeated calls are harmless.
    old = std::move(mReachability);
  }
  if (old) old->unscheduleFromRunLoop();
  return true;
}

std::optional<std::string> NgnNetworkService::getReachabilityHostName() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return mReachabilityHostName;
}

void NgnNetworkService::setReachabilityHostName(const std::optional<std::string>& name) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    mReachabilityHostName = name;
  }
  // The lock must be released by now: startListening() takes the same non-recursive mutex.
  if (mStarted && name) startListening();
}
