// Whether the device can reach the network, and over which kind of link.
// Watches the default route through the platform's reachability and posts
// "NgnNetworkEventArgs_Name" (through NgnNotificationCenter) once per change.
//
// Threads: start, stop and the listening calls on the main thread (the watch
// reports on the main run loop); the getters from any thread.
// Ownership: made by NgnEngine on first use and kept for the engine's life.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/services/impl/NgnBaseService.h"

namespace platform::net {
class Reachability;
}

// Link types of getNetworkType().
enum NgnNetworkType : int {
  NgnNetworkType_None = 0,  // before start, or the state could not be read
  NgnNetworkType_WLAN = 1,  // any link that is not a mobile network (also when unreachable)
  NgnNetworkType_WWAN = 8,  // mobile network
};

// Bits of getReachability().
enum NgnNetworkReachability : int {
  NgnNetworkReachability_TransientConnection = 1,
  NgnNetworkReachability_Reachable = 2,
  NgnNetworkReachability_ConnectionRequired = 4,
  NgnNetworkReachability_ConnectionOnTraffic = 8,
  NgnNetworkReachability_InterventionRequired = 16,
  NgnNetworkReachability_IsLocalAddress = 32,
  NgnNetworkReachability_IsDirect = 64,
};

class NgnNetworkService : public NgnBaseService {
 public:
  NgnNetworkService();
  ~NgnNetworkService() override;
  NgnNetworkService(const NgnNetworkService&) = delete;
  NgnNetworkService& operator=(const NgnNetworkService&) = delete;

  // Resets type and flags, starts the watch; false when it cannot start.
  bool start() override;
  // True; the watch keeps running until the service is destroyed.
  bool stop() override;

  // (Re)creates the watch on the main run loop and reads the current state.
  bool startListening();
  bool stopListening();

  // Kept and reported; the watch always follows the default route.
  std::optional<std::string> getReachabilityHostName() const;
  // Restarts the watch when started and the name is not null.
  void setReachabilityHostName(const std::optional<std::string>& name);

  int getNetworkType() const { return mNetworkType.load(); }
  int getReachability() const { return mNetworkReachability.load(); }
  // Reachable and no connection required.
  bool isReachable() const;

  // The compressed flags of platform flags: bits 0..4 kept, the local-address
  // and direct bits (16, 17) moved to 32 and 64.
  static int compressFlags(uint32_t platformFlags);

 private:
  void onFlags(uint32_t flags);

  mutable std::mutex mutex_;
  std::unique_ptr<platform::net::Reachability> mReachability;
  std::optional<std::string> mReachabilityHostName;
  std::atomic<int> mNetworkReachability{0};
  std::atomic<int> mNetworkType{NgnNetworkType_None};
  std::atomic<bool> mStarted{false};
};
