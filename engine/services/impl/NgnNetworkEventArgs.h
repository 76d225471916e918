// Event of "NgnNetworkEventArgs_Name": the network's reachability or link
// type changed. Observers read the new state from NgnNetworkService.
// Ownership: made by the poster (shared), carried by the notification and kept
// by observers as long as they like; immutable once posted.
#pragma once

#include "engine/services/impl/NgnEventArgs.h"

inline constexpr char kNgnNetworkEventArgs_Name[] = "NgnNetworkEventArgs_Name";

class NgnNetworkEventArgs : public NgnEventArgs {
 public:
  explicit NgnNetworkEventArgs(int eventType = 0) : eventType(eventType) {}
  // Always 0.
  const int eventType;
};
